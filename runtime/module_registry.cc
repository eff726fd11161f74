// What the module registered: its ModuleRecord, number and text variables.
#include "runtime/module_registry.h"

#include <filesystem>
#include <sstream>

#include "runtime/ascii_case.h"
#include "runtime/runtime.h"
#include "runtime/working_directory.h"

namespace zantok {

namespace {
// Holds what the module tells the host about itself: a name read from a description file, one
// record with its number, and a list of named text routines. Each registration checks its
// arguments before changing anything, so a refused one leaves the earlier state intact. Lookups
// search the list in the order of registration. The helper here strips spaces and tabs from both
// ends and gives an empty string for blank text, which lets the name reader treat a blank value as
// missing.
std::string trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

ModuleRegistry::ModuleRegistry(Runtime& runtime) : runtime_(runtime) {}
ModuleRegistry::~ModuleRegistry() = default;

const char* ModuleRegistry::module_name_from_file(const std::string& name) {
    if (!is_plain_file_name(name))
        throw HostError("module_name_from_file: the name \"" + name +
                        "\" is refused: " + plain_file_name_rule);
    std::istringstream in(read_working_file(runtime_.directory(), name));
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Only the first colon divides key from value: " NAME : A: B" has the key "NAME", which
        // matches, and yields "A: B". Lines without a colon are skipped.
        const size_t colon = line.find(':');
        if (colon == std::string::npos ||
            !equal_ignoring_case(trimmed(line.substr(0, colon)), "Name"))
            continue;
        module_name_ = trimmed(line.substr(colon + 1));
        if (module_name_.empty())
            throw HostError(name + " line " + std::to_string(number) +
                            ": the Name: line gives no name");
        // The pointer refers to the member string, so the next call that reaches a Name: line may
        // invalidate it, even if that call then throws.
        return module_name_.c_str();
    }
    throw HostError(name +
                    " has no Name: line, expected one such as \"Name: Account Class "
                    "Warnings\"");
}

int16_t ModuleRegistry::register_module(ModuleRecord* record) {
    if (record == nullptr)
        throw HostError("register_module: the module handed the host no record");
    // A null record was refused above, so a non-null member reliably means that registration has
    // happened.
    if (module_record_ != nullptr)
        throw HostError("register_module: the module is registered already (module number " +
                        std::to_string(module_number_) + ")");
    module_record_ = record;
    module_number_ = 1;
    return module_number_;
}

void ModuleRegistry::register_text_variable(std::string_view name, TextRoutine routine) {
    if (name.empty())
        throw HostError("register_text_variable: a text variable needs a name");
    if (routine == nullptr)
        throw HostError("register_text_variable: text variable " + std::string(name) +
                        " has no routine");
    // The lookup's null result can mean only an unknown name, because null routines are never
    // stored.
    if (find_text_variable(name) != nullptr)
        throw HostError("register_text_variable: text variable " + std::string(name) +
                        " is registered already");
    text_variables_.emplace_back(std::string(name), routine);
}

TextRoutine ModuleRegistry::find_text_variable(std::string_view name) const {
    for (const auto& [known, routine] : text_variables_)
        if (known == name)
            return routine;
    return nullptr;
}

}  // namespace zantok

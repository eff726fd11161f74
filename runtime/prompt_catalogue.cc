// The prompt files: ZANTOK.MCV as TOML, entries read by number.
#include "runtime/prompt_catalogue.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include <toml++/toml.h>

#include "runtime/module_prompts.h"
#include "runtime/prompt_layout.h"
#include "runtime/runtime.h"
#include "runtime/terminal_text.h"
#include "runtime/working_directory.h"

namespace zantok {

// Opens TOML prompt files, indexes their top-level keys by entry number and answers typed reads
// from the file that is current. The module's own file is checked while it is opened, through the
// same text_of, number_of and yes_no_of that serve the later reads, so the check and the reads
// cannot disagree. A read goes from current_file to file_of, which looks the handle up in files_
// before using it, and then to the entry's node in the parsed table. select and restore move
// current_ with the stack selection_, and close refuses a file which that stack still needs.
struct HostPromptFile {
    std::string name;
    toml::table table;
    // The pointers lead into table, which owns the nodes, so table must not be changed or replaced
    // once this map is filled.
    std::map<int16_t, const toml::node*> entries;
};

namespace {

constexpr const char* expected_text = "a text in quotes";
constexpr const char* expected_yes_no = "yes or no (true or false)";

std::string expected_number(int64_t lo, int64_t hi) {
    return "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
}

// How much of a text a message quotes.
constexpr size_t most_quoted = 40;

std::string described(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::integer:
            return std::to_string(node.as_integer()->get());
        case toml::node_type::boolean:
            return node.as_boolean()->get() ? "true" : "false";
        case toml::node_type::string:
            return "the text " + quoted_text(node.as_string()->get(), most_quoted);
        case toml::node_type::floating_point: {
            // A stream prints 2.5 as 2.5, where std::to_string would give 2.500000.
            std::ostringstream number;
            number << node.as_floating_point()->get();
            return "the number " + number.str();
        }
        case toml::node_type::array:
            return "a list";
        case toml::node_type::table:
            return "a table";
        case toml::node_type::date:
            return "a date";
        case toml::node_type::time:
            return "a time of day";
        case toml::node_type::date_time:
            return "a date and time";
        default:
            return "nothing";
    }
}

std::string line_of(const HostPromptFile& file, const toml::node& node) {
    return file.name + " line " + std::to_string(node.source().begin.line);
}

// The entry's node, or a HostError saying that the file has no line for it.
const toml::node& entry_node(const HostPromptFile& file, int16_t entry,
                             const std::string& expected) {
    auto found = file.entries.find(entry);
    if (found == file.entries.end())
        throw HostError(file.name + ": there is no line for entry " + std::to_string(entry) +
                        ", expected " + expected);
    return *found->second;
}

// The entry's text where the file holds it: the text handed to the module is copied from it once.
const std::string& text_of(const HostPromptFile& file, int16_t entry) {
    const toml::node& node = entry_node(file, entry, expected_text);
    if (!node.is_string())
        throw HostError(line_of(file, node) + ": entry " + std::to_string(entry) + " is " +
                        described(node) + ", expected " + expected_text);
    const std::string& text = node.as_string()->get();
    // The module gets the text as a C string, which ends at its first NUL. TOML can write one as
    // an escape, and the rest of the text would be lost without a word.
    if (text.find('\0') != std::string::npos)
        throw HostError(line_of(file, node) + ": entry " + std::to_string(entry) +
                        " holds a NUL character, expected a text without one");
    return text;
}

// Both bounds are inclusive, and 64 bits wide so that the 16-bit and 32-bit reads share this
// check. A result within the caller's bounds therefore fits the caller's type.
int64_t number_of(const HostPromptFile& file, int16_t entry, int64_t lo, int64_t hi,
                  const char* operation) {
    const std::string expected = expected_number(lo, hi);
    // Tested before the entry is looked up, so bounds that are the wrong way round are reported
    // whether or not the file has the entry.
    if (lo > hi)
        throw HostError(std::string(operation) + ": entry " + std::to_string(entry) +
                        " is asked for within " + std::to_string(lo) + " to " + std::to_string(hi) +
                        ", bounds that hold no number");
    const toml::node& node = entry_node(file, entry, expected);
    // The type is tested first because as_integer() is null for any other node. A value written
    // 100.0 is floating point in TOML and is refused, even where 100 would be within bounds.
    if (!node.is_integer() || node.as_integer()->get() < lo || node.as_integer()->get() > hi)
        throw HostError(line_of(file, node) + ": entry " + std::to_string(entry) + " is " +
                        described(node) + ", expected " + expected);
    return node.as_integer()->get();
}

// Takes a TOML boolean and nothing else: 1 or "yes" in the file is refused. The module receives 1
// or 0.
int16_t yes_no_of(const HostPromptFile& file, int16_t entry) {
    const toml::node& node = entry_node(file, entry, expected_yes_no);
    if (!node.is_boolean())
        throw HostError(line_of(file, node) + ": entry " + std::to_string(entry) + " is " +
                        described(node) + ", expected " + expected_yes_no);
    return node.as_boolean()->get() ? 1 : 0;
}

std::string places_text(size_t places) {
    if (places == 0)
        return "no %s";
    if (places == 1)
        return "one %s";
    return std::to_string(places) + " %s";
}

std::string screen_prompt_expected(const ModulePromptEntry& rule) {
    return rule.arguments == 0 ? "a text without %s"
                               : "a text with " + places_text(static_cast<size_t>(rule.arguments));
}

// The entry as the module will read it, refused exactly as that read would refuse it; a screen
// prompt must also have one %s for each text the module fills in, or the user would see "%s".
void check_module_entry(const HostPromptFile& file, const ModulePromptEntry& rule) {
    // The values read are dropped here; the calls are made for the HostError they throw when the
    // entry is unfit.
    switch (rule.kind) {
        case PromptEntryKind::text:
            text_of(file, rule.entry);
            return;
        case PromptEntryKind::whole_number:
            number_of(file, rule.entry, rule.lo, rule.hi, "open_prompt_file");
            return;
        case PromptEntryKind::yes_no:
            yes_no_of(file, rule.entry);
            return;
        case PromptEntryKind::screen_prompt: {
            // Places are counted as the literal runs less one: "Hi %s, 100%% of %s" splits into
            // "Hi ", ", 100% of " and an empty run, which makes 2 places. Too many places are
            // refused just as too few are.
            const size_t places = prompt_layout(text_of(file, rule.entry)).places();
            if (places != static_cast<size_t>(rule.arguments))
                throw HostError(line_of(file, *file.entries.at(rule.entry)) + ": entry " +
                                std::to_string(rule.entry) + " holds " + places_text(places) +
                                ", expected " + screen_prompt_expected(rule) + " (" + rule.purpose +
                                ")");
            return;
        }
    }
}

std::string missing_expected(const ModulePromptEntry& rule) {
    switch (rule.kind) {
        case PromptEntryKind::whole_number:
            return expected_number(rule.lo, rule.hi);
        case PromptEntryKind::yes_no:
            return "true or false";
        case PromptEntryKind::screen_prompt:
            return screen_prompt_expected(rule);
        case PromptEntryKind::text:
            break;
    }
    return "a text";
}

// The module's prompt file must give every entry the module reads, so that a fault stops the
// start instead of every night or logon that would read the entry later. The entries present
// are checked in the order of the file's lines, then the first missing one is named.
void check_module_prompt_file(const HostPromptFile& file) {
    // Holding only rules whose entry is in the file means that the at() calls in the sort below
    // cannot throw.
    std::vector<const ModulePromptEntry*> present;
    for (const ModulePromptEntry& rule : module_prompt_entries())
        if (file.entries.count(rule.entry) != 0)
            present.push_back(&rule);
    std::stable_sort(present.begin(), present.end(), [&](const auto* a, const auto* b) {
        return file.entries.at(a->entry)->source().begin.line <
               file.entries.at(b->entry)->source().begin.line;
    });
    for (const ModulePromptEntry* rule : present) check_module_entry(file, *rule);
    // Reached only when every present entry has passed: with entry 8 of the wrong type and entry 5
    // absent, the message names entry 8.
    for (const ModulePromptEntry& rule : module_prompt_entries())
        if (file.entries.count(rule.entry) == 0)
            throw HostError(file.name + ": entry " + std::to_string(rule.entry) +
                            " is missing; expected " + missing_expected(rule) + " (" +
                            rule.purpose + ")");
}

}  // namespace

PromptCatalogue::PromptCatalogue(Runtime& runtime) : runtime_(runtime) {}
// Defined here because destroying files_ needs the complete HostPromptFile, which the header does
// not have.
PromptCatalogue::~PromptCatalogue() = default;

// files_ and current_ are changed only after every check has passed, so a refused open leaves the
// earlier file current. The file that was current is not remembered in selection_, so restore does
// not undo an open.
PromptFileHandle PromptCatalogue::open(const std::string& name) {
    if (!is_plain_file_name(name))
        throw HostError("open_prompt_file: the name \"" + name +
                        "\" is refused: " + plain_file_name_rule);
    const std::string text = read_working_file(runtime_.directory(), name);

    auto file = std::make_unique<HostPromptFile>();
    file->name = name;
    try {
        file->table = toml::parse(text, name);
    } catch (const toml::parse_error& error) {
        throw HostError(name + " line " + std::to_string(error.source().begin.line) + ": " +
                        std::string(error.description()) +
                        "; expected TOML entries such as 5 = 100 or 17 = \"text\"");
    }
    // Checked in the order of the file's lines, so that the first fault in it is the one named.
    struct Key {
        // text and node point into the parsed table, so these records are good only while that
        // table stands unchanged.
        uint32_t line;
        std::string_view text;
        const toml::node* node;
    };
    std::vector<Key> keys;
    for (auto&& [key, node] : file->table)
        keys.push_back({key.source().begin.line, key.str(), &node});
    // The table iterates by key text, where "10" comes before "2", so the file's own order has to
    // be rebuilt from the line numbers.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const Key& a, const Key& b) { return a.line < b.line; });
    for (const Key& key : keys) {
        const std::string where = name + " line " + std::to_string(key.line);
        // Five digits at most keep std::stol from overflowing. The key 40000 passes this test and
        // is refused by the range check below; -5 and an empty key fail here and become -1.
        const bool numeric = !key.text.empty() && key.text.size() <= 5 &&
                             std::all_of(key.text.begin(), key.text.end(),
                                         [](char c) { return c >= '0' && c <= '9'; });
        const long entry = numeric ? std::stol(std::string(key.text)) : -1;
        if (entry < 0 || entry > INT16_MAX)
            throw HostError(where + ": the key " + quoted_text(key.text, most_quoted) +
                            " is not an entry number, expected a whole number from 0 to 32767");
        // The parser already refuses a key repeated in the same spelling, but 5 and 05 are
        // different TOML keys for the same entry. The later line is the one named.
        if (!file->entries.emplace(static_cast<int16_t>(entry), key.node).second)
            throw HostError(where + ": entry " + std::to_string(entry) + " is given a second time");
    }
    if (name == module_prompt_file_name)
        check_module_prompt_file(*file);
    PromptFileHandle handle = file.get();
    // std::move is only a cast, so file.get() still gives the address whichever argument is
    // evaluated first. The object stays where it is on the heap, which keeps the handle valid.
    files_.emplace(file.get(), std::move(file));
    current_ = handle;
    return handle;
}

// The handle is compared with the keys of files_ and not dereferenced, so a null one is refused
// with a message instead of crashing.
HostPromptFile& PromptCatalogue::file_of(PromptFileHandle file, const char* operation) const {
    auto found = files_.find(file);
    if (found == files_.end())
        throw HostError(std::string(operation) +
                        ": the handle is not that of an open prompt file (null, closed or never "
                        "opened)");
    return *found->second;
}

HostPromptFile& PromptCatalogue::current_file(const char* operation) const {
    if (current_ == nullptr)
        throw HostError(std::string(operation) + ": no prompt file is current");
    return file_of(current_, operation);
}

void PromptCatalogue::close(PromptFileHandle file) {
    HostPromptFile& closing = file_of(file, "close_prompt_file");
    // With A current, select(B) leaves B current and A on the stack, and neither can be closed
    // until restore; a third open file can. Without the stack search, a restore could make a
    // destroyed file current.
    const bool selected = (current_ == file && !selection_.empty()) ||
                          std::find(selection_.begin(), selection_.end(), file) != selection_.end();
    if (selected)
        throw HostError("close_prompt_file: " + closing.name +
                        " is selected and not yet restored; restore_prompt_file first");
    if (current_ == file)
        current_ = nullptr;
    // This destroys the file, and with it the reference closing and every node pointer into its
    // table.
    files_.erase(file);
}

void PromptCatalogue::select(PromptFileHandle file) {
    // Called for its check alone, and before the push, so a refused handle leaves the stack as it
    // was.
    file_of(file, "select_prompt_file");
    // This may push null when no file is current; the matching restore then leaves none current
    // again.
    selection_.push_back(current_);
    current_ = file;
}

void PromptCatalogue::restore() {
    if (selection_.empty())
        throw HostError("restore_prompt_file: there is no select_prompt_file to undo");
    // The handle needs no new check, because close refuses any file still on the stack.
    current_ = selection_.back();
    selection_.pop_back();
}

std::string PromptCatalogue::name_of(PromptFileHandle file) const {
    return file_of(file, "name_of").name;
}

const char* PromptCatalogue::text(int16_t entry) {
    // The copy keeps the returned pointer good even when the file is closed before the next call.
    text_buffer_ = text_of(current_file("prompt_text"), entry);
    return text_buffer_.c_str();
}

// Each call makes a new copy, even for the same entry, and none is freed before the catalogue
// goes. The module may write within the copy's length without changing the file's text.
char* PromptCatalogue::lasting_text(int16_t entry) {
    const std::string& text = text_of(current_file("option_text_copy"), entry);
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    // When the vector grows, the owning pointers move but the arrays do not, so pointers handed
    // out earlier stay valid.
    lasting_texts_.push_back(std::move(copy));
    return lasting_texts_.back().get();
}

int16_t PromptCatalogue::number(int16_t entry, int16_t lo, int16_t hi) {
    // The cast loses nothing, since number_of has held the value between two 16-bit bounds.
    return static_cast<int16_t>(
        number_of(current_file("numeric_option"), entry, lo, hi, "numeric_option"));
}

int32_t PromptCatalogue::long_number(int16_t entry, int32_t lo, int32_t hi) {
    return static_cast<int32_t>(
        number_of(current_file("long_option"), entry, lo, hi, "long_option"));
}

int16_t PromptCatalogue::yes_no(int16_t entry) {
    return yes_no_of(current_file("yes_no_option"), entry);
}

std::vector<int16_t> PromptCatalogue::entries() const {
    std::vector<int16_t> numbers;
    if (current_ == nullptr)
        return numbers;
    // The map is ordered by number, so the entries come out ascending whatever their order in the
    // file.
    for (const auto& [entry, node] : file_of(current_, "entries").entries) numbers.push_back(entry);
    return numbers;
}

// Unlike the module's reads, this does not throw for an absent entry or a value of an unexpected
// type.
std::optional<std::string> PromptCatalogue::entry_text(int16_t entry) const {
    if (current_ == nullptr)
        return std::nullopt;
    const HostPromptFile& file = file_of(current_, "entry_text");
    auto found = file.entries.find(entry);
    if (found == file.entries.end())
        return std::nullopt;
    const toml::node& node = *found->second;
    if (node.is_string())
        return node.as_string()->get();
    if (node.is_boolean())
        return node.as_boolean()->get() ? "yes" : "no";
    if (node.is_integer())
        return std::to_string(node.as_integer()->get());
    // What is left has no plain value to show: a date gives "a date", and 2.5 gives "the number
    // 2.5".
    return described(node);
}

}  // namespace zantok

// How the recording host writes a call down: texts quoted, handles numbered, routines named.
#include "tests/support/recording_host.h"

#include <algorithm>
#include <cstring>

namespace zantok::testing {

std::vector<std::string> RecordingHost::calls_of(
    std::initializer_list<std::string_view> names) const {
    std::vector<std::string> kept;
    for (const std::string& call : calls_) {
        std::string_view name = std::string_view(call).substr(0, call.find('('));
        if (std::find(names.begin(), names.end(), name) != names.end())
            kept.push_back(call);
    }
    return kept;
}

std::string RecordingHost::quoted(const char* value, size_t limit) {
    if (value == nullptr)
        return "null";
    // Appended piece by piece: GCC 12 at -O2 and up takes `"literal" + std::string&&` for an
    // overlapping copy (-Wrestrict) and refuses the build.
    std::string text = "\"";
    text.append(value, strnlen(value, limit));
    text += '"';
    return text;
}

std::string RecordingHost::handle_id(const void* value) {
    if (value == nullptr)
        return "null";
    auto found = handle_numbers_.find(value);
    if (found == handle_numbers_.end())
        found = handle_numbers_.emplace(value, static_cast<int>(handle_numbers_.size()) + 1).first;
    std::string text = "#";
    text += std::to_string(found->second);
    return text;
}

std::string RecordingHost::routine_name(const void* value) {
    if (value == nullptr)
        return "null";
    auto found = routine_names_.find(value);
    return found == routine_names_.end() ? "routine" : found->second;
}

void RecordingHost::record(std::string name, std::initializer_list<std::string> arguments) {
    std::string call = std::move(name) + "(";
    bool first = true;
    for (const std::string& argument : arguments) {
        if (!first)
            call += ", ";
        call += argument;
        first = false;
    }
    calls_.push_back(call + ")");
}

}  // namespace zantok::testing

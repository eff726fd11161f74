// The key lists of account and class records: keys separated by spaces or tabs.
#include "runtime/key_list.h"

#include "runtime/ascii_case.h"

namespace zantok {

namespace {
bool is_separator(char c) {
    return c == ' ' || c == '\t';
}
}  // namespace

// Asked for every account of a night, so one pass over the list without searching for separators.
bool key_list_names(std::string_view list, std::string_view key) {
    size_t start = 0;
    while (start < list.size()) {
        if (is_separator(list[start])) {
            ++start;
            continue;
        }
        size_t end = start + 1;
        while (end < list.size() && !is_separator(list[end])) ++end;
        if (end - start == key.size() && equal_ignoring_case(list.substr(start, end - start), key))
            return true;
        start = end;
    }
    return false;
}

}  // namespace zantok

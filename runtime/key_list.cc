// The key lists of account and class records: keys separated by spaces or tabs.
#include "runtime/key_list.h"

#include "runtime/ascii_case.h"

namespace zantok {

namespace {
constexpr std::string_view separators = " \t";
}  // namespace

bool key_list_names(std::string_view list, std::string_view key) {
    for (size_t start = list.find_first_not_of(separators); start != std::string_view::npos;) {
        size_t end = list.find_first_of(separators, start);
        if (end == std::string_view::npos)
            end = list.size();
        if (equal_ignoring_case(list.substr(start, end - start), key))
            return true;
        start = list.find_first_not_of(separators, end);
    }
    return false;
}

}  // namespace zantok

// The key lists of account and class records: keys separated by spaces or tabs.
#pragma once

#include <string_view>

namespace zantok {

// True when list names key, in any ASCII letter case. An empty key is named by no list.
bool key_list_names(std::string_view list, std::string_view key);

}  // namespace zantok

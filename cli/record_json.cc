// Accounts and classes as JSON, named alike in every verb that shows one.
#include "cli/record_json.h"

#include <string>

namespace zantok::cli {

namespace {
// Only a space or a tab ends a key, so a comma or a line break stays part of the key it stands in.
bool separates_keys(char c) {
    return c == ' ' || c == '\t';
}
}  // namespace

// Steps over separators one at a time, then takes the longest run without one. Leading, trailing
// and doubled separators therefore add no empty strings: " A  B\t" gives ["A","B"]. A key listed
// twice appears twice.
nlohmann::json key_array(std::string_view keys) {
    nlohmann::json array = nlohmann::json::array();
    size_t start = 0;
    while (start < keys.size()) {
        if (separates_keys(keys[start])) {
            ++start;
            continue;
        }
        size_t end = start + 1;
        while (end < keys.size() && !separates_keys(keys[end])) ++end;
        array.push_back(std::string(keys.substr(start, end - start)));
        start = end;
    }
    return array;
}

// Every inner pair starts with a string, which makes nlohmann build an object here; one element of
// another shape would turn the whole into an array.
nlohmann::json account_json(const AccountFields& account) {
    return {{"user_id", account.user_id},      {"real_name", account.real_name},
            {"class", account.class_name},     {"days_left", account.days_left},
            {"credits", account.credits},      {"keys", key_array(account.keys)},
            {"time_today", account.time_today}};
}

nlohmann::json class_json(const ClassFields& bbs_class) {
    return {{"name", bbs_class.name},
            {"class_days", bbs_class.class_days},
            {"credit_bit", bbs_class.credit_bit},
            {"call_limit", bbs_class.call_limit},
            {"day_limit", bbs_class.day_limit},
            {"keys", key_array(bbs_class.keys)}};
}

}  // namespace zantok::cli

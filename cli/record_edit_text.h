// How the one-record edits of accounts and classes say what they stored, and why they refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sysop/record_edit.h"

namespace zantok::cli {

// One field of a record as an edit's message names it: its CSV column and its value, shown.
struct FieldText {
    std::string name;
    std::string value;
    bool operator==(const FieldText&) const = default;
};

// A stored text as the messages show it: quoted whole, safe for the terminal.
std::string quoted_whole(std::string_view text);

// "real_name \"Alice\", class PREMIUM, days_left 5": every field, or those whose given is true.
std::string listed(const std::vector<FieldText>& fields);
std::string listed(const std::vector<FieldText>& fields, const std::vector<bool>& given);

// The given fields as stored, those that changed with what they were:
// "days_left 30 (was 5), class PREMIUM (as it was)".
std::string changed(const std::vector<FieldText>& before, const std::vector<FieldText>& after,
                    const std::vector<bool>& given);

// The refusal of an edit as the command says it: what was refused and why, that nothing was
// stored (or deleted), and, for a record that is not there, how to add it.
std::string refusal(const EditRefused& refused, bool deleting);

}  // namespace zantok::cli

// How the one-record edits of accounts and classes say what they stored, and why they refused.
#include "cli/record_edit_text.h"

#include <limits>

#include "runtime/terminal_text.h"

namespace zantok::cli {

std::string quoted_whole(std::string_view text) {
    // The largest size_t goes in as the second argument, so that no length a text can have exceeds
    // it.
    return quoted_text(text, std::numeric_limits<size_t>::max());
}

std::string listed(const std::vector<FieldText>& fields) {
    return listed(fields, std::vector<bool>(fields.size(), true));
}

// given runs parallel to fields and must be at least as long, as its index is not checked. The
// separator depends on out rather than on i, so a skipped first field leaves no comma at the
// front.
std::string listed(const std::vector<FieldText>& fields, const std::vector<bool>& given) {
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i)
        if (given[i])
            out += (out.empty() ? "" : ", ") + fields[i].name + " " + fields[i].value;
    return out;
}

// All three lists must follow the same field order, and before and given must reach as far as
// after; nothing here checks it.
std::string changed(const std::vector<FieldText>& before, const std::vector<FieldText>& after,
                    const std::vector<bool>& given) {
    std::string out;
    for (size_t i = 0; i < after.size(); ++i) {
        if (!given[i])
            continue;
        out += (out.empty() ? "" : ", ") + after[i].name + " " + after[i].value +
               (after[i] == before[i] ? " (as it was)" : " (was " + before[i].value + ")");
    }
    return out;
}

std::string refusal(const EditRefused& refused, bool deleting) {
    std::string message =
        std::string(refused.what()) + "; nothing was " + (deleting ? "deleted" : "stored");
    // The hint is left out when deleting, since adding the record would not serve a user who
    // wanted it gone.
    if (!deleting && refused.reason() == EditRefused::Reason::no_such_record)
        message += " (--add adds it)";
    return message;
}

}  // namespace zantok::cli

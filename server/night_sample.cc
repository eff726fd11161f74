// What the sysop's view tells of the board's night: every count, and the first few names of each
// list.
#include "server/night_sample.h"

#include <algorithm>

#include "runtime/mail_store.h"
#include "sysop/night_summary.h"

namespace zantok::server {

namespace {

void keep_if_room(std::vector<std::string>& names, std::string_view name) {
    if (static_cast<int64_t>(names.size()) < most_listed)
        names.emplace_back(name);
}

}  // namespace

void NightSample::held_back(std::string_view user_id) {
    keep_if_room(held_back_, user_id);
}

void NightSample::exempt(std::string_view user_id) {
    keep_if_room(exempt_, user_id);
}

void NightSample::read_first_letters(MailStore& mail, const NightTally& tally) {
    if (tally.letters == 0)
        return;
    // A night's letters take the ids from the first to the last one after another, so the first
    // most_listed are a range of ids of their own, and the store reads no further than that.
    const int64_t last = std::min(tally.last_letter_id, tally.first_letter_id + most_listed - 1);
    mail.for_each_letter_between(
        tally.first_letter_id, last,
        [&](const StoredLetter& letter) {
            letters_.push_back({letter.addressee, letter.topic});
        },
        LetterParts::headers);
}

nlohmann::json NightSample::event_fields(const NightTally& tally) const {
    nlohmann::json letters = nlohmann::json::array();
    for (const LetterHeadline& letter : letters_)
        letters.push_back({{"to", letter.addressee}, {"topic", letter.topic}});
    return {{"accounts_read", tally.accounts_read},
            {"letters_sent", tally.letters},
            {"letters", letters},
            {"held_back", held_back_},
            {"exempt", exempt_},
            {"held_back_count", tally.held_back},
            {"exempt_count", tally.exempt},
            {"ledger_added", tally.ledger_added},
            {"ledger_removed", tally.ledger_removed},
            {"refused", tally.refused}};
}

}  // namespace zantok::server

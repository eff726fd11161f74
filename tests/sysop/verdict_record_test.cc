// A night's verdicts through the spool and back: every member as it was, at the edges of its
// width, and a record that is no verdict refused; the due list's counts by verdict and reason,
// and what each of its scopes keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/host_error.h"
#include "sysop/due_list.h"
#include "sysop/verdict_record.h"

namespace zantok {
namespace {

// The NUL is appended as a char of its own because a string built from a literal ends at the first
// NUL; written inside the quotes, it would cut off itself and "after". The lone 0xFF can't occur
// in valid UTF-8.
const std::string awkward = std::string("E\x1b[2J \xc3\xa9 \xff tab\t nul") + '\0' + "after";

// The order matters to the tests below: the refusal test takes index 4, the one verdict with a
// ledger entry in warned, and the due list's expected names follow this sequence. A verdict added
// here also changes the expected counts.
std::vector<UserVerdict> verdicts() {
    return {
        {.kind = VerdictKind::letter,
         .user_id = "ALICE",
         .class_name = "PREMIUM",
         .reasons = {.told = true, .credits = true, .credits_left = 25, .credit_threshold = 100},
         .letter_id = 1},
        {.kind = VerdictKind::letter,
         .user_id = "BOB",
         .class_name = "P",
         .reasons = {.told = true, .days = true, .days_left = 65535, .day_threshold = 1000},
         .letter_id = 0x7FFFFFFFFFFFFFFF},
        {.kind = VerdictKind::letter,
         .user_id = "CAROL",
         .reasons = {.told = true,
                     .credits = true,
                     .days = true,
                     .credits_left = -2147483647 - 1,
                     .credit_threshold = 20000000,
                     .days_left = 1,
                     .day_threshold = 1},
         .letter_id = 3},
        {.kind = VerdictKind::letter, .user_id = "UNTOLD", .letter_id = 4},
        {.kind = VerdictKind::held_back,
         .user_id = awkward,
         .class_name = awkward.substr(0, 15),
         .reasons = {.told = true, .credits = true, .credits_left = 180, .credit_threshold = 500},
         .warned = LedgerEntry{"HANK", "PREMIUM", 5, -1}},
        {.kind = VerdictKind::refused, .user_id = "", .reasons = {.told = true, .days = true}},
        {.kind = VerdictKind::exempt,
         .user_id = "OWEN",
         .class_name = "PREMIUM",
         .key = "NOWARN",
         .key_holder = KeyHolder::own},
        {.kind = VerdictKind::exempt,
         .user_id = "CLEO",
         .class_name = "STAFF",
         .key = std::string(300, 'K'),
         .key_holder = KeyHolder::class_keys},
    };
}

TEST(VerdictRecord, EveryVerdictComesBackAsItWent) {
    for (const UserVerdict& verdict : verdicts()) {
        SCOPED_TRACE(verdict.user_id);
        const VerdictRecord record = encode_verdict(verdict);
        // The comparison is of the whole verdict, so members left at their defaults must come back
        // as defaults too.
        EXPECT_EQ(decode_verdict(record.first, record.second, "the test's verdicts"), verdict);
    }
}

TEST(VerdictRecord, ARecordThatIsNoVerdictIsRefusedNamingItsList) {
    const VerdictRecord record = encode_verdict(verdicts()[4]);
    // Made by changing copies in place: GCC 12 in release builds takes a string + string here
    // for an overlapping copy.
    std::string cut_short = record.second;
    cut_short.pop_back();  // the ledger entry cut short
    std::string one_past = record.second;
    one_past.push_back('x');  // a byte past the end
    // The kind is the first byte of the second string. Overwriting it leaves the length right, so
    // only the kind can cause the refusal.
    std::string no_such_kind = record.second;
    no_such_kind[0] = '\x09';  // a kind there is none of
    // The empty string lacks even the byte for the kind.
    const std::vector<std::string> broken = {"", cut_short, one_past, no_such_kind};
    for (const std::string& second : broken) {
        try {
            decode_verdict(record.first, second, "the test's verdicts");
            // ADD_FAILURE doesn't end the test, so the remaining records are still tried. With n
            // bytes in the good record, the size tells which was accepted: 0, n - 1, n + 1 or n.
            ADD_FAILURE() << "accepted " << second.size() << " bytes";
        } catch (const HostError& error) {
            EXPECT_NE(std::string(error.what()).find("the test's verdicts"), std::string::npos)
                << error.what();
        }
    }
}

TEST(DueList, CountsEveryVerdictByReasonAndKeepsThoseOfItsScope) {
    // Reasons are counted for letters only: the held-back user has credits set and the refused one
    // days, yet credits_only and days_only stay at 1, for ALICE and BOB. CAROL is both; UNTOLD has
    // no reason told, so the three add up to 3 of the 4 letters.
    const DueCounts expected{.letters = 4,
                             .credits_only = 1,
                             .days_only = 1,
                             .both = 1,
                             .held_back = 1,
                             .refused = 1,
                             .exempt_own = 1,
                             .exempt_class = 1};
    struct Case {
        DueScope scope;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {DueScope::counts, {}},
        {DueScope::letters, {"ALICE", "BOB", "CAROL", "UNTOLD"}},
        {DueScope::everyone, {"ALICE", "BOB", "CAROL", "UNTOLD", awkward, "", "OWEN", "CLEO"}},
    };
    for (const Case& c : cases) {
        // Each scope gets a fresh list fed the same verdicts. The scope limits what is kept, never
        // what is counted, so one expected value serves all three.
        DueList list(c.scope);
        for (const UserVerdict& verdict : verdicts()) list.verdict(verdict);
        EXPECT_EQ(list.counts(), expected);
        // The second pass shows that reading doesn't use the list up; kept starts empty each time.
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<std::string> kept;
            list.for_each([&](const UserVerdict& verdict) { kept.push_back(verdict.user_id); });
            EXPECT_EQ(kept, c.kept) << "read " << pass + 1;
        }
    }
}

}  // namespace
}  // namespace zantok

// The night's summary written as its lists are read, text and JSON, against the summary built
// whole in memory as zantok nightly built it before: byte for byte, from a report held whole and
// from one spooled to private files with its letters in the mail store.
#include "cli/night_output.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/display_width.h"
#include "cli/letter_output.h"
#include "host/record_layout.h"
#include "runtime/host_clock.h"
#include "runtime/keyed_store.h"
#include "runtime/mail_store.h"
#include "runtime/records.h"
#include "runtime/runtime.h"
#include "sysop/night_lists.h"
#include "tests/cli/night_summary_today.h"
#include "tests/support/test_bbs.h"

namespace zantok::testing {
namespace {

const cli::NightMomentText when{"2026-12-22", "03:00:00"};

struct LetterText {
    std::string addressee{};
    std::string topic{};
    std::string body{};
    uint32_t flags = 0;
};

// A report of a night with its letters; the letters go to the mail store as the module submits
// them, and come back as it stores them. A night that tells reasons has one for each letter.
struct Night {
    const char* what = "";
    int64_t accounts_read = 0;
    std::vector<LetterText> letters{};
    std::vector<DueReasons> reasons{};
    std::vector<std::string> held_back{};
    std::vector<std::string> exempt{};
    std::vector<LedgerEntry> ledger_added{};
    std::vector<LedgerEntry> ledger_removed{};
    std::vector<RefusedLetter> refused{};
    std::vector<AuditLine> audit{};
};

// Texts the terminal and JSON must each escape in their own way: controls, a line break, quotes
// and backslashes, UTF-8, and a byte that is no UTF-8.
const std::string awkward = "E\x1b[2J \"quoted\" back\\slash \xc3\xa9 \xff tab\t";

const Night nights[] = {
    {.what = "a night of one account and nothing else", .accounts_read = 1},
    {.what = "one of each",
     .accounts_read = 4,
     .letters = {{"ALICE", "Your account is running low", "\nDear ALICE,\nCLOSING20\n", 0}},
     .held_back = {"BOB"},
     .exempt = {"CAROL"},
     .ledger_added = {{"ALICE", "PREMIUM", 5, 200}},
     .ledger_removed = {{"DAVE", "PREMIUM", 5, 50}},
     .refused = {{"Sysop", "NOBODY"}},
     .audit = {{"ZANTOK: 1 Warning(s) Msg's Sent", ""}}},
    {.what = "several of each, with texts to escape",
     .accounts_read = 1234567,
     .letters = {{"ALICE", "Your account is running low", "\nline\r\nnext " + awkward, 16},
                 {awkward, awkward, "no line break at the end", 0},
                 {"ZED", "", "", 0xFFFFFFFFu}},
     .held_back = {"BOB", awkward, "USER0000001"},
     .exempt = {awkward, "Q"},
     .ledger_added = {{"ALICE", "ABCDEFGHIJKLMNO", 65535, -2147483647 - 1},
                      {awkward.substr(0, 29), awkward.substr(0, 15), 0, 0x7FFFFFFF}},
     .ledger_removed = {{"DAVE", "PREMIUM", 5, 50}, {"ERIN", "GOLD", 1, -1}},
     .refused = {{"Sysop", awkward}, {awkward, "BOB"}},
     .audit = {{"Cannot open ZANTOK.LOG for append!", "", "2026-12-22", "03:00:00"},
               {awkward, "detail " + awkward, "2026-12-22", "03:00:01"},
               {"ZANTOK: 2 Warning(s) Msg's Sent", "", "2026-12-22", "03:00:01"}}},
    {.what = "a preview's letters with their reasons",
     .accounts_read = 3,
     .letters = {{"ALICE", "Low", "credits\n", 0},
                 {"BOB", "Low", "days\n", 0},
                 {"CAROL", "Low", "both\n", 0}},
     .reasons = {{.told = true, .credits = true, .credits_left = 25, .credit_threshold = 100},
                 {.told = true, .days = true, .days_left = 3, .day_threshold = 7},
                 {.told = true,
                  .credits = true,
                  .days = true,
                  .credits_left = -5,
                  .credit_threshold = 20000000,
                  .days_left = 65535,
                  .day_threshold = 1000}}},
};

// Names USER01, USER02, ... as many as asked.
std::vector<std::string> users(int count) {
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i)
        names.push_back("USER" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    return names;
}

// Lists on either side of the most a summary shows: one longer by one, one just as long, and
// letters past it, each with its reason.
Night long_lists() {
    Night night{.what = "lists longer than the summary shows", .accounts_read = 100};
    for (const std::string& name : users(21)) {
        night.letters.push_back({name, "Low", "body of " + name + "\n", 0});
        night.reasons.push_back(
            {.told = true, .credits = true, .credits_left = 10, .credit_threshold = 100});
        night.refused.push_back({"Sysop", name});
    }
    night.held_back = users(25);
    night.exempt = users(20);
    for (const std::string& name : users(22))
        night.ledger_added.push_back({name, "PREMIUM", 5, 200});
    night.ledger_removed = {{"DAVE", "PREMIUM", 5, 50}};
    for (const std::string& name : users(21)) night.audit.push_back({"entry " + name, ""});
    return night;
}

// A BBS with a mail store that the nights' letters are submitted to.
class NightOutput : public ::testing::Test {
  protected:
    NightOutput() : runtime_(directory_.options()) {}

    // The night as a report held whole, its letters stored and read back from the mail store.
    NightReport stored(const Night& night) {
        NightReport report;
        report.accounts_read = night.accounts_read;
        // One transaction for all of them, as a night's letters are stored.
        runtime_.mail().open();
        runtime_.store().begin_night();
        for (const LetterText& letter : night.letters) {
            uint8_t header[mail_header_layout::size] = {};
            put_field_text(header, mail_header_layout::sender, "Sysop");
            put_field_text(header, mail_header_layout::addressee, letter.addressee);
            put_field_text(header, mail_header_layout::topic, letter.topic);
            write_u16(header, mail_header_layout::date.offset,
                      HostClock::pack_date({2026, 12, 22}));
            write_u16(header, mail_header_layout::time.offset, 0x1800);
            write_u32(header, mail_header_layout::flags.offset, letter.flags);
            const int64_t id = runtime_.mail().submit(header, letter.body.c_str());
            report.letters.push_back(*runtime_.mail().letter(id));
            if (night.reasons.empty())
                continue;
            report.verdicts.push_back({.kind = VerdictKind::letter,
                                       .user_id = letter.addressee,
                                       .class_name = "PREMIUM",
                                       .reasons = night.reasons.at(report.letters.size() - 1),
                                       .letter_id = id});
        }
        runtime_.store().end_night(true);
        report.held_back = night.held_back;
        report.exempt = night.exempt;
        report.ledger_added = night.ledger_added;
        report.ledger_removed = night.ledger_removed;
        report.refused = night.refused;
        report.audit = night.audit;
        return report;
    }

    // The same report as the night's watcher spools it.
    static void spool(const NightReport& report, SpooledNight& spooled) {
        for (const auto& name : report.held_back) spooled.held_back(name);
        for (const auto& name : report.exempt) spooled.exempt(name);
        for (const auto& entry : report.ledger_added)
            spooled.ledger_added(encode_ledger_entry(entry).data());
        for (const auto& entry : report.ledger_removed)
            spooled.ledger_removed(encode_ledger_entry(entry).data());
        for (const auto& refused : report.refused)
            spooled.refused(refused.sender, refused.addressee);
        for (const auto& line : report.audit) spooled.audit(line);
        for (const auto& verdict : report.verdicts) spooled.verdict(verdict);
        spooled.set_tally(tally_of(report));
    }

    std::string today_text(const NightReport& report, const cli::SummaryOptions& options) {
        std::ostringstream out;
        whole_report::print_summary(out, runtime_, report, options, when.date + " " + when.time);
        return out.str();
    }
    std::string today_json(const NightReport& report, bool dry_run) {
        std::ostringstream out;
        cli::print_json(out,
                        whole_report::report_json(runtime_, report, dry_run, when.date, when.time));
        return out.str();
    }
    std::string streamed_text(const NightTally& tally, NightLists& lists,
                              const cli::SummaryOptions& options) {
        std::ostringstream out;
        cli::write_night_text(out, runtime_, tally, lists, options, when);
        return out.str();
    }
    std::string streamed_json(const NightTally& tally, NightLists& lists, bool dry_run) {
        std::ostringstream out;
        cli::write_night_json(out, runtime_, tally, lists, dry_run, when);
        return out.str();
    }

    BbsDirectory directory_;
    Runtime runtime_;
};

TEST_F(NightOutput, TheStreamedSummaryIsTheWholeReportsByteForByte) {
    std::vector<Night> all(std::begin(nights), std::end(nights));
    all.push_back(long_lists());
    for (const Night& night : all) {
        const NightReport report = stored(night);
        for (int shape = 0; shape < 8; ++shape) {
            const cli::SummaryOptions options{.dry_run = (shape & 1) != 0,
                                              .every_name = (shape & 2) != 0,
                                              .letter_bodies = (shape & 4) != 0};
            SCOPED_TRACE(std::string(night.what) + (options.dry_run ? ", a preview" : "") +
                         (options.every_name ? ", every name" : "") +
                         (options.letter_bodies ? ", the letters in full" : ""));
            const NightTally tally = tally_of(report);
            HeldNightLists held(report);
            SpooledNight spooled(runtime_);
            spool(report, spooled);
            const std::string text = today_text(report, options);
            EXPECT_EQ(streamed_text(tally, held, options), text) << "held whole";
            EXPECT_EQ(streamed_text(tally, spooled, options), text) << "spooled";
            if (options.every_name || options.letter_bodies)
                continue;  // the JSON has every list whole, and each letter in full
            const std::string json = today_json(report, options.dry_run);
            EXPECT_EQ(streamed_json(tally, held, options.dry_run), json) << "held whole";
            EXPECT_EQ(streamed_json(tally, spooled, options.dry_run), json) << "spooled";
        }
    }
}

// What the text shows of lists longer than the summary shows: the first twenty, then how many
// more; a list of exactly twenty has no such line. With every_name, all of them.
TEST_F(NightOutput, EachListShowsItsFirstTwentyAndSaysHowManyMore) {
    const NightReport report = stored(long_lists());
    HeldNightLists held(report);
    const std::string text = streamed_text(tally_of(report), held, {});
    EXPECT_NE(text.find("Held back by the ledger (25):\n  USER01\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  USER20\n  ... and 5 more\nExempt by key (20):\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("  USER20\nLedger entries added (22):\n"), std::string::npos) << text;
    EXPECT_NE(text.find("USER20  PREMIUM  5 days  200 credits\n  ... and 2 more\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Letters sent (21):\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  -- credits 10 (threshold 100)\n  ... and 1 more\nHeld back"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  USER20 (from Sysop)\n  ... and 1 more\nAudit trail (21):\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  entry USER20\n  ... and 1 more\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("USER21"), std::string::npos) << text;

    const std::string every = streamed_text(tally_of(report), held, {.every_name = true});
    EXPECT_EQ(every.find("more\n"), std::string::npos) << every;
    EXPECT_NE(every.find("  USER25\nExempt by key (20):\n"), std::string::npos) << every;
}

// "U" and a number, appended piece by piece: GCC 12 in release builds takes "text" + string
// for an overlapping copy.
std::string numbered_user(size_t number) {
    std::string name = "U";
    name += std::to_string(number);
    return name;
}

// The lines of the list under title in text, up to the next line that does not start with two
// spaces.
std::vector<std::string> list_lines(const std::string& text, const std::string& title) {
    std::vector<std::string> lines;
    std::istringstream in(text.substr(text.find(title)));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line) && line.rfind("  ", 0) == 0) lines.push_back(line);
    return lines;
}

// The letters and the ledger entries line up by the columns their texts take on the terminal,
// over the entries shown: a wider name past the first twenty widens nothing, unless every name
// is shown.
TEST_F(NightOutput, TheLettersAndLedgerEntriesLineUpOverTheEntriesShown) {
    Night night{.what = "names of every width", .accounts_read = 30};
    std::vector<std::string> names = {"ZO\xc3\x8b", "BO", "ALEXANDRA"};
    for (const std::string& name : users(17)) names.push_back(name);
    names.push_back("A_NAME_WIDER_THAN_ANY_SHOWN");
    for (size_t i = 0; i < names.size(); ++i) {
        night.letters.push_back({names[i], "Low", "body\n", i % 2 == 0 ? 0u : 16u});
        night.ledger_added.push_back({names[i], i % 2 == 0 ? "GOLD" : "PREMIUM",
                                      static_cast<uint16_t>(i % 2 == 0 ? 5 : 120),
                                      i % 2 == 0 ? 50 : 2000});
    }
    const NightReport report = stored(night);
    HeldNightLists held(report);
    // Where the topic starts, in terminal columns.
    auto topic_column = [](const std::string& line) {
        return cli::display_width(line.substr(0, line.find('"')));
    };
    for (const bool every : {false, true}) {
        SCOPED_TRACE(every ? "every name" : "the first twenty");
        const std::string text = streamed_text(tally_of(report), held, {.every_name = every});
        std::vector<std::string> letters = list_lines(text, "Letters sent");
        std::vector<std::string> ledger = list_lines(text, "Ledger entries added");
        if (!every) {
            ASSERT_EQ(letters.back(), "  ... and 1 more") << text;
            letters.pop_back();
            ledger.pop_back();
        }
        ASSERT_EQ(letters.size(), every ? 21u : 20u) << text;
        const size_t column = every ? 2 + names.back().size() + 2 : 2 + 9 + 2;
        for (const std::string& line : letters) {
            EXPECT_EQ(topic_column(line), column) << line;
            EXPECT_EQ(cli::display_width(line.substr(0, line.find("flags"))),
                      column + 5 + 2 + 19 + 2)
                << line;
        }
        for (const std::string& line : ledger)
            EXPECT_EQ(cli::display_width(line), cli::display_width(ledger[0])) << line;
        if (!every) {
            EXPECT_NE(text.find("\n  ZO\xc3\x8b        GOLD       5 days    50 credits\n"),
                      std::string::npos)
                << text;
        }
    }
}

// The reasons of more letters than one batch of the spool reads beside the mail store, each
// beside its own letter.
TEST_F(NightOutput, ReasonsStayBesideTheirLettersAcrossBatches) {
    Night night{.what = "more letters than a batch", .accounts_read = 2100};
    const size_t count = 2 * SpooledNight::letters_per_batch + 3;
    for (size_t i = 0; i < count; ++i) {
        const std::string name = numbered_user(i);
        night.letters.push_back({name, "Low", "", 0});
        night.reasons.push_back({.told = true,
                                 .days = true,
                                 .days_left = static_cast<uint16_t>(i % 7),
                                 .day_threshold = 7});
    }
    const NightReport report = stored(night);
    SpooledNight spooled(runtime_);
    spool(report, spooled);
    size_t seen = 0;
    spooled.for_each_letter_with_reasons(
        LetterParts::headers, [&](const StoredLetter& letter, const DueReasons* reasons) {
            ASSERT_NE(reasons, nullptr);
            EXPECT_EQ(letter.addressee, numbered_user(seen));
            EXPECT_EQ(reasons->days_left, seen % 7);
            ++seen;
        });
    EXPECT_EQ(seen, count);
}

// The text names each letter on one line; only what shows a letter whole (the JSON, and the text
// with the letters in full) reads its body: with the letters read as headers, the summary is
// still the same.
TEST_F(NightOutput, OnlyThePreviewAndTheJsonReadTheLettersBodies) {
    const NightReport report = stored(nights[2]);

    // The lists of report, its letters as a read of the given parts brings them.
    class PartsAsked final : public NightLists {
      public:
        explicit PartsAsked(const NightReport& report) : report_(report), held_(report) {}
        std::vector<LetterParts> asked;
        void for_each_letter(LetterParts parts, const LetterVisitor& visit) override {
            asked.push_back(parts);
            for (StoredLetter letter : report_.letters) {
                if (parts == LetterParts::headers)
                    letter.body.clear();
                visit(letter);
            }
        }
        void for_each_held_back(const NameVisitor& v) override { held_.for_each_held_back(v); }
        void for_each_exempt(const NameVisitor& v) override { held_.for_each_exempt(v); }
        void for_each_ledger_added(const EntryVisitor& v) override {
            held_.for_each_ledger_added(v);
        }
        void for_each_ledger_removed(const EntryVisitor& v) override {
            held_.for_each_ledger_removed(v);
        }
        void for_each_refused(const PairVisitor& v) override { held_.for_each_refused(v); }
        void for_each_audit(const AuditVisitor& v) override { held_.for_each_audit(v); }

      private:
        const NightReport& report_;
        HeldNightLists held_;
    };

    using enum LetterParts;
    struct Case {
        bool json;
        bool dry_run;
        bool letter_bodies;
        std::vector<LetterParts> asked;
    };
    // The text reads the headers twice: once to measure the lines it shows, once to print them.
    const Case cases[] = {
        {false, false, false, {headers, headers}},
        {false, true, false, {headers, headers}},
        {false, false, true, {headers, headers, whole}},
        {false, true, true, {headers, headers, whole}},
        {true, false, false, {whole}},
        {true, true, false, {whole}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.json ? "JSON" : "text") + (c.dry_run ? ", a preview" : "") +
                     (c.letter_bodies ? ", the letters in full" : ""));
        PartsAsked lists(report);
        const cli::SummaryOptions options{.dry_run = c.dry_run, .letter_bodies = c.letter_bodies};
        const std::string printed = c.json ? streamed_json(tally_of(report), lists, c.dry_run)
                                           : streamed_text(tally_of(report), lists, options);
        EXPECT_EQ(printed, c.json ? today_json(report, c.dry_run) : today_text(report, options));
        EXPECT_EQ(lists.asked, c.asked);
    }
}

}  // namespace
}  // namespace zantok::testing

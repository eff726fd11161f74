// The night's summary written as its lists are read, text and JSON, against the summary built
// whole in memory as zantok nightly built it before: byte for byte, from a report held whole and
// from one spooled to private files with its letters in the mail store.
#include "cli/night_output.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/letter_output.h"
#include "host/record_layout.h"
#include "runtime/host_clock.h"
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
// them, and come back as it stores them.
struct Night {
    const char* what = "";
    int64_t accounts_read = 0;
    std::vector<LetterText> letters{};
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
     .audit = {{"Cannot open ZANTOK.LOG for append!", ""},
               {awkward, "detail " + awkward},
               {"ZANTOK: 2 Warning(s) Msg's Sent", ""}}},
};

// A BBS with a mail store that the nights' letters are submitted to.
class NightOutput : public ::testing::Test {
  protected:
    NightOutput() : runtime_(directory_.options()) {}

    // The night as a report held whole, its letters stored and read back from the mail store.
    NightReport stored(const Night& night) {
        NightReport report;
        report.accounts_read = night.accounts_read;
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
        }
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
        for (const auto& line : report.audit) spooled.audit(line.summary, line.detail);
        spooled.set_tally(tally_of(report));
    }

    std::string today_text(const NightReport& report, bool dry_run) {
        std::ostringstream out;
        whole_report::print_summary(out, runtime_, report, dry_run, when.date + " " + when.time);
        return out.str();
    }
    std::string today_json(const NightReport& report, bool dry_run) {
        std::ostringstream out;
        cli::print_json(out,
                        whole_report::report_json(runtime_, report, dry_run, when.date, when.time));
        return out.str();
    }
    std::string streamed_text(const NightTally& tally, NightLists& lists, bool dry_run) {
        std::ostringstream out;
        cli::write_night_text(out, runtime_, tally, lists, dry_run, when);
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
    for (const Night& night : nights) {
        const NightReport report = stored(night);
        for (bool dry_run : {false, true}) {
            SCOPED_TRACE(std::string(night.what) + (dry_run ? ", a preview" : ", a real night"));
            const NightTally tally = tally_of(report);
            HeldNightLists held(report);
            SpooledNight spooled(runtime_);
            spool(report, spooled);
            const std::string text = today_text(report, dry_run);
            const std::string json = today_json(report, dry_run);
            EXPECT_EQ(streamed_text(tally, held, dry_run), text) << "held whole";
            EXPECT_EQ(streamed_text(tally, spooled, dry_run), text) << "spooled";
            EXPECT_EQ(streamed_json(tally, held, dry_run), json) << "held whole";
            EXPECT_EQ(streamed_json(tally, spooled, dry_run), json) << "spooled";
        }
    }
}

// A real night's text names each letter on one line; only what shows a letter whole reads its
// body: with the letters read as headers, the summary is still the same.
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
        void for_each_audit(const PairVisitor& v) override { held_.for_each_audit(v); }

      private:
        const NightReport& report_;
        HeldNightLists held_;
    };

    using enum LetterParts;
    struct Case {
        bool json;
        bool dry_run;
        std::vector<LetterParts> asked;
    };
    const Case cases[] = {
        {false, false, {headers}},
        {false, true, {headers, whole}},
        {true, false, {whole}},
        {true, true, {whole}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.json ? "JSON" : "text") + (c.dry_run ? ", a preview" : ""));
        PartsAsked lists(report);
        const std::string printed = c.json ? streamed_json(tally_of(report), lists, c.dry_run)
                                           : streamed_text(tally_of(report), lists, c.dry_run);
        EXPECT_EQ(printed, c.json ? today_json(report, c.dry_run) : today_text(report, c.dry_run));
        EXPECT_EQ(lists.asked, c.asked);
    }
}

}  // namespace
}  // namespace zantok::testing

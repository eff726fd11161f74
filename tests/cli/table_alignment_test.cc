// The tables the command prints line up by the columns their texts take on the terminal: names
// in ASCII, in Latin with a diacritic precomposed and combining, in CJK wide characters, and with
// a control character made safe all start each column at the same place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/keyed_store.h"
#include "runtime/runtime.h"
#include "sysop/ledger_entry.h"
#include "tests/support/cli_runner.h"
#include "tests/support/test_bbs.h"

namespace zantok::testing {
namespace {

using Args = std::vector<std::string>;

// The same name in each way a terminal shows it. ZOË_COMBINING is "ZOE" and U+0308: five bytes,
// four code points, three columns, as ZOË_PRECOMPOSED's four bytes. NAMAE is two wide
// characters: six bytes, four columns. GOLD_CJK is as wide as GOLD in six bytes.
const std::string zoe_combining = "ZOE\xcc\x88";
const std::string zoe_precomposed = "ZO\xc3\x8b";
const std::string namae = "\xe5\x90\x8d\xe5\x89\x8d";
const std::string gold_cjk = "\xe9\x87\x91\xe8\x89\xb2";
const std::string bad_name = "BAD\x1bNAME";  // shown as BAD\x1bNAME, eleven columns

class TableAlignment : public ::testing::Test {
  protected:
    TableAlignment()
        : bbs_({.prompts = {{23, "\"TODAY %s\\nleft for {ZANCLUSER}\""}, {24, "\"CALL %s\""}},
                .classes = {{.name = "GOLD", .class_days = 30, .day_limit = 60},
                            {.name = gold_cjk, .class_days = 30, .day_limit = 60}},
                .accounts = {{.user_id = "ALICE",
                              .real_name = "Alice Archer",
                              .class_name = "GOLD",
                              .days_left = 5,
                              .credits = 100},
                             {.user_id = bad_name,
                              .real_name = "Bad Name",
                              .class_name = "GOLD",
                              .days_left = 6,
                              .credits = 20000},
                             {.user_id = zoe_combining,
                              .real_name = "Zoe\xcc\x88 Decomposed",
                              .class_name = gold_cjk,
                              .days_left = 7,
                              .credits = 3},
                             {.user_id = zoe_precomposed,
                              .real_name = "Zo\xc3\xab Composed",
                              .class_name = gold_cjk,
                              .days_left = 65535,
                              .credits = -40},
                             {.user_id = namae,
                              .real_name = namae + " Namae",
                              .class_name = gold_cjk,
                              .days_left = 9,
                              .credits = 0,
                              .keys = gold_cjk}}}) {}

    std::string output_of(Args args) {
        args.insert(args.end(), {"--dir", bbs_.path().string()});
        CommandResult result = run_zantok(args);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        return result.out;
    }

    BbsDirectory bbs_;
};

// Each expected table is written as a terminal shows it: its columns line up on the screen (the
// line of BAD\\x1bNAME is one column longer in the source than on the screen, for the \\ that
// stands for one backslash).
TEST_F(TableAlignment, TheListingsLineUpOnTheScreen) {
    EXPECT_EQ(output_of({"accounts", "list"}),
              "USER-ID      REAL NAME       CLASS  DAYS LEFT  CREDITS  SECONDS TODAY  KEYS\n"
              "ALICE        Alice Archer    GOLD           5      100              0\n"
              "BAD\\x1bNAME  Bad Name        GOLD           6    20000              0\n"
              "ZOË          Zoë Decomposed  金色           7        3              0\n"
              "ZOË          Zoë Composed    金色       65535      -40              0\n"
              "名前         名前 Namae      金色           9        0              0  金色\n"
              "5 accounts\n");
    EXPECT_EQ(output_of({"classes", "list"}),
              "NAME  CLASS DAYS  CREDIT BIT  MINUTES PER CALL  MINUTES PER DAY  KEYS\n"
              "GOLD          30  no                      none               60\n"
              "金色          30  no                      none               60\n"
              "2 classes\n");
}

TEST_F(TableAlignment, TheLedgerLinesUpOnTheScreen) {
    {
        Runtime runtime(bbs_.options());
        KeyedStore& store = runtime.store();
        DatabaseHandle ledger = store.open(ledger_layout::file_name, ledger_layout::size);
        store.put(ledger, encode_ledger_entry({"ALICE", "GOLD", 5, 100}));
        store.put(ledger, encode_ledger_entry({bad_name, "GOLD", 6, 20000}));
        store.put(ledger, encode_ledger_entry({zoe_combining, gold_cjk, 7, 3}));
        store.put(ledger, encode_ledger_entry({namae, gold_cjk, 65535, -40}));
        store.commit();
        store.close(ledger);
    }
    EXPECT_EQ(output_of({"ledger"}),
              "USER-ID      CLASS  DAYS LEFT  CREDITS\n"
              "ALICE        GOLD           5      100\n"
              "BAD\\x1bNAME  GOLD           6    20000\n"
              "ZOË          金色           7        3\n"
              "名前         金色       65535      -40\n");
}

// The summaries of the trail form a column; an entry without detail ends where its summary does.
TEST_F(TableAlignment, TheAuditTrailLinesUpOnTheScreen) {
    {
        RuntimeOptions options = bbs_.options();
        options.date = "2026-12-22";
        options.time = "12:00:00";
        Runtime runtime(options);
        runtime.audit_entry("ZOE\xcc\x88 Decomposed", "one");
        runtime.audit_entry(namae.c_str(), "two");
        runtime.audit_entry(bad_name.c_str(), "three");
        runtime.audit_entry("Zo\xc3\xab", "");
    }
    const std::string trail = output_of({"audit"});
    EXPECT_EQ(trail,
              "2026-12-22 12:00:00  ZOË Decomposed  one\n"
              "2026-12-22 12:00:00  名前            two\n"
              "2026-12-22 12:00:00  BAD\\x1bNAME     three\n"
              "2026-12-22 12:00:00  Zoë\n");
}

// The user column is as wide as the widest user on-line; a warning's further lines start below
// its first, however many bytes the user-id before it takes.
TEST_F(TableAlignment, TheMonitorsWarningsLineUpOnTheScreen) {
    EXPECT_EQ(output_of({"monitor", "--online", namae + ":today=3000", "--online",
                         bad_name + ":today=3000", "--online", zoe_combining + ":today=3000",
                         "--date", "2026-12-22", "--time", "12:00:00"}),
              "channel 0: 名前, 3000 seconds used today, 0 minutes on this call\n"
              "channel 1: BAD\\x1bNAME, 3000 seconds used today, 0 minutes on this call\n"
              "channel 2: ZOË, 3000 seconds used today, 0 minutes on this call\n"
              "12:00:01  channel 0  名前         TODAY 10\n"
              "                                  left for 名前\n"
              "12:00:01  channel 1  BAD\\x1bNAME  TODAY 10\n"
              "                                  left for BAD\\x1bNAME\n"
              "12:00:01  channel 2  ZOË          TODAY 10\n"
              "                                  left for ZOË\n"
              "1 run of the minute monitor, 3 warnings, clock now 2026-12-22 12:00:01\n");
}

}  // namespace
}  // namespace zantok::testing

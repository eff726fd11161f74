// The verbs that list whole files (mail, ledger, audit, accounts and classes list) print each
// record as it is read, and print exactly what they printed when they gathered every record
// first: the texts below are that output, byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/record_layout.h"
#include "runtime/audit_trail.h"
#include "runtime/keyed_store.h"
#include "runtime/mail_store.h"
#include "runtime/records.h"
#include "runtime/runtime.h"
#include "runtime/terminal_text.h"
#include "sysop/bbs_export.h"
#include "sysop/ledger_entry.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/bbs_records.h"
#include "tests/support/cli_runner.h"

namespace zantok::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Every Runtime in these tests starts from the same fixed date and time, so the dates in the
// expected texts can be written out as constants.
RuntimeOptions on(const fs::path& directory) {
    RuntimeOptions options;
    options.directory = directory;
    options.date = "2026-12-22";
    options.time = "03:00:00";
    return options;
}

// Fills a mail header by hand in a zeroed buffer and hands it to the runtime with the body. The
// date is the runtime's own; the time comes from the caller, so that letters sent under one fixed
// clock can still be told apart.
void submit(Runtime& runtime, const std::string& addressee, const std::string& topic,
            const std::string& body, uint32_t flags, PackedTime time) {
    std::array<uint8_t, mail_header_layout::size> header{};
    auto put = [&](FieldSpan field, const std::string& text) {
        // The extra byte copies the ending NUL, so a text has to be shorter than its field.
        memcpy(header.data() + field.offset, text.c_str(), text.size() + 1);
    };
    put(mail_header_layout::sender, "Sysop");
    put(mail_header_layout::addressee, addressee);
    put(mail_header_layout::topic, topic);
    write_u16(header.data(), mail_header_layout::date.offset, runtime.today());
    // The time is packed with the hour from bit 11, the minute from bit 5 and two-second units
    // below: 0x1800 is 03:00:00 and 0x1801 is 03:00:02, as the expected letters show.
    write_u16(header.data(), mail_header_layout::time.offset, time);
    write_u32(header.data(), mail_header_layout::flags.offset, flags);
    std::array<uint8_t, mail_work_area_size> work{};
    runtime.mail_submit(work.data(), header.data(), body.c_str(), 0, 0, 0, 0);
}

// A BBS whose stored texts hold what the output must show with care: control characters,
// UTF-8, bytes that are no UTF-8, bodies with and without a last line break, an empty one.
class StreamingOutput : public ::testing::Test {
  protected:
    // Runs once for the suite, and the tests only read what it stores. The Runtime is local, so it
    // is gone before the first command is run on the directory.
    static void SetUpTestSuite() {
        bbs_ = std::make_unique<TempDir>();
        Runtime runtime(on(bbs_->path()));
        put_class(runtime, {.name = "PREMIUM", .class_days = 30, .keys = "FILES CHAT"});
        // The odd values of a class: -1 class days are listed as "unlimited", and the day limit
        // left unset is listed as "none".
        put_class(runtime,
                  {.name = "ODD\x1b", .class_days = -1, .credit_bit = true, .call_limit = 60});
        put_account(runtime, {.user_id = "ALICE",
                              .real_name = "Alice Marwood",
                              .class_name = "PREMIUM",
                              .days_left = 5,
                              .credits = 200,
                              .time_today = 1800});
        // 65535 is the largest 16-bit count and must be listed as that number, not as -1; the
        // credits are negative, and the real name ends in a byte that is not UTF-8.
        put_account(runtime, {.user_id = "Bob",
                              .real_name = "B\xc3\xa9la \xff",
                              .class_name = "ODD\x1b",
                              .days_left = 65535,
                              .credits = -7,
                              .keys = "NOWARN"});
        // With no real name given, this account shows that an empty column is still padded to its
        // width.
        put_account(runtime, {.user_id = "ESC\x1b[2J", .class_name = "PREMIUM", .credits = 1});
        // The four bodies differ in their line breaks: this one begins and ends with one, the
        // second has none at its end, the third is empty, and the last ends with one after a C1
        // control.
        submit(runtime, "ALICE", "Your account is running low", "\nPremium is ending.\nCLOSING20\n",
               16, 0x1800);
        submit(runtime, "Bob", "no line end", "tab\there \\ and \x07 bell", 0, 0x1801);
        submit(runtime, "ALICE", "empty", "", 3, 0x1802);
        submit(runtime, "ESC\x1b[2J", "utf-8 \xc3\xa9, not \xff",
               "\xc2\x9b"
               "2J \xe2\x80\x99\n",
               0, 0x1803);

        KeyedStore& store = runtime.store();
        DatabaseHandle ledger = store.open(ledger_layout::file_name, ledger_layout::size);
        // The entries are put in the order ALICE, ESC, Bob, while the expected lists have Bob
        // before ESC: the listing goes by user id, not by the order of writing.
        store.put(ledger, encode_ledger_entry({"ALICE", "PREMIUM", 5, 200}));
        store.put(ledger, encode_ledger_entry({"ESC\x1b[2J", "PREMIUM", 0, 1}));
        store.put(ledger, encode_ledger_entry({"Bob", "ODD\x1b", 65535, -7}));
        store.commit();
        store.close(ledger);

        runtime.audit_entry("Vorquin V2.05", "Warns users");
        // An audit entry takes one line of the list, so its tab and line break must come out as
        // \x09 and \x0a, whereas a letter's body keeps both as they are.
        runtime.audit_entry("tab\there", "line\nbreak \x1b[2J \xff");
    }
    static void TearDownTestSuite() { bbs_.reset(); }

    // Takes the arguments by value because it adds the directory to them. The checks are EXPECT,
    // since gtest's ASSERT cannot be used in a function that returns a value; a failed command
    // therefore still yields its output for the comparison.
    static std::string run(std::vector<std::string> args) {
        args.push_back("--dir");
        args.push_back(bbs_->path().string());
        CommandResult result = run_zantok(args);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        return result.out;
    }

    // Static because gtest makes a new fixture object for each test, while the directory has to
    // last for the whole suite.
    static std::unique_ptr<TempDir> bbs_;
};

std::unique_ptr<TempDir> StreamingOutput::bbs_;

// The text forms, as the verbs printed them when they gathered every record first.
TEST_F(StreamingOutput, TextFormsAreAsBefore) {
    const std::string rule(60, '-');
    // The blank line under the rule is the body's own first line break, and the body's last one is
    // not doubled.
    const std::string letter_1 =
        "Letter 1\nFrom:  Sysop\nTo:    ALICE\nTopic: Your account is running low\n"
        "Sent:  2026-12-22 03:00:00\nFlags: 16\n" +
        rule + "\n\nPremium is ending.\nCLOSING20\n" + rule + "\n";
    // A body with no line break at its end is given one, so that the closing rule starts a line.
    // The backslash is doubled, which keeps a typed "\x07" distinct from an escaped bell.
    const std::string letter_2 =
        "Letter 2\nFrom:  Sysop\nTo:    Bob\nTopic: no line end\nSent:  2026-12-22 03:00:02\n"
        "Flags: 0\n" +
        rule + "\ntab\there \\\\ and \\x07 bell\n" + rule + "\n";
    // An empty body adds no line at all: the two rules follow each other directly.
    const std::string letter_3 =
        "Letter 3\nFrom:  Sysop\nTo:    ALICE\nTopic: empty\nSent:  2026-12-22 03:00:04\n"
        "Flags: 3\n" +
        rule + "\n" + rule + "\n";
    // The C1 control is escaped as both of its bytes, while the accented letter, the quote mark
    // and the stray \xff pass through unchanged.
    const std::string letter_4 =
        "Letter 4\nFrom:  Sysop\nTo:    ESC\\x1b[2J\nTopic: utf-8 \xc3\xa9, not \xff\n"
        "Sent:  2026-12-22 03:00:06\nFlags: 0\n" +
        rule + "\n\\xc2\\x9b2J \xe2\x80\x99\n" + rule + "\n";
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    // A letter keeps its number when the list is filtered: "alice" matches ALICE in any case and
    // shows letters 1 and 3, not 1 and 2. Columns are measured on the escaped text: ESC\x1b[2J
    // takes ten columns once escaped, so the next column starts after twelve.
    const Case cases[] = {
        {{"mail"}, letter_1 + "\n" + letter_2 + "\n" + letter_3 + "\n" + letter_4},
        {{"mail", "--to", "alice"}, letter_1 + "\n" + letter_3},
        {{"mail", "--to", "Nobody\x1b"}, "No letters to Nobody\\x1b.\n"},
        {{"ledger"},
         "USER-ID     CLASS    DAYS LEFT  CREDITS\n"
         "ALICE       PREMIUM          5      200\n"
         "Bob         ODD\\x1b      65535       -7\n"
         "ESC\\x1b[2J  PREMIUM          0        1\n"},
        {{"audit"},
         "2026-12-22 03:00:00  Vorquin V2.05  Warns users\n"
         "2026-12-22 03:00:00  tab\\x09here    line\\x0abreak \\x1b[2J \xff\n"},
        // "B\xc3\xa9la \xff" takes six columns of the terminal in its eight bytes: the stray byte
        // is shown as one character.
        {{"accounts", "list"},
         "USER-ID     REAL NAME      CLASS    DAYS LEFT  CREDITS  SECONDS TODAY  KEYS\n"
         "ALICE       Alice Marwood  PREMIUM          5      200           1800\n"
         "Bob         B\xc3\xa9la \xff         ODD\\x1b      65535       -7              0  "
         "NOWARN\n"
         "ESC\\x1b[2J                 PREMIUM          0        1              0\n"
         "3 accounts\n"},
        {{"classes", "list"},
         "NAME     CLASS DAYS  CREDIT BIT  MINUTES PER CALL  MINUTES PER DAY  KEYS\n"
         "ODD\\x1b   unlimited  yes                       60             none\n"
         "PREMIUM          30  no                      none             none  FILES CHAT\n"
         "2 classes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
        EXPECT_EQ(run(c.args), c.expected);
    }
}

// The JSON forms, as print_json printed the whole array built from every record.
std::string whole_array(const json& array) {
    return array.dump(2, ' ', true, json::error_handler_t::replace) + "\n";
}

TEST_F(StreamingOutput, JsonFormsAreTheWholeArrayAsBefore) {
    // This Runtime stays open for the whole test, so the commands below run on a directory that is
    // also open here.
    Runtime runtime(on(bbs_->path()));
    auto letters_json = [&](const std::optional<std::string>& to) {
        json array = json::array();
        for (const StoredLetter& letter : runtime.mail().letters(to)) {
            const std::string date = runtime.date_text(letter.date);
            const std::string time = runtime.time_text(letter.time);
            // Each inner pair starts with a string, so the JSON library builds an object and not
            // an array of arrays. Its objects sort their keys, so the order written here does not
            // matter: "body" is printed first.
            array.push_back({{"id", letter.id},
                             {"to", letter.addressee},
                             {"from", letter.sender},
                             {"topic", letter.topic},
                             {"date", date},
                             {"time", time},
                             {"flags", letter.flags},
                             {"body", letter.body}});
        }
        return array;
    };
    json ledger = json::array();
    for (const LedgerEntry& entry :
         {LedgerEntry{"ALICE", "PREMIUM", 5, 200}, LedgerEntry{"Bob", "ODD\x1b", 65535, -7},
          LedgerEntry{"ESC\x1b[2J", "PREMIUM", 0, 1}})
        ledger.push_back({{"user_id", entry.user_id},
                          {"class", entry.class_name},
                          {"days_left", entry.days_left},
                          {"credits", entry.credits}});
    json audit = json::array();
    for (const AuditEntry& entry : AuditTrail::read_directory(bbs_->path()))
        audit.push_back({{"date", entry.date},
                         {"time", entry.time},
                         {"summary", entry.summary},
                         {"detail", entry.detail}});
    // Keys are a JSON array of the keys, as the key test reads the list.
    const std::map<std::string, json> keys = {{"ALICE", json::array()},
                                              {"Bob", json::array({"NOWARN"})},
                                              {"ESC\x1b[2J", json::array()},
                                              {"ODD\x1b", json::array()},
                                              {"PREMIUM", json::array({"FILES", "CHAT"})}};
    json accounts = json::array();
    // Listed in the order the command prints them. Each id must be one the suite stored, because
    // the lookup is dereferenced unchecked and its keys are taken with at(), which throws on an
    // unknown name.
    for (const char* user_id : {"ALICE", "Bob", "ESC\x1b[2J"}) {
        const AccountFields account = *stored_account(runtime, user_id);
        accounts.push_back({{"user_id", account.user_id},
                            {"real_name", account.real_name},
                            {"class", account.class_name},
                            {"days_left", account.days_left},
                            {"credits", account.credits},
                            {"keys", keys.at(user_id)},
                            {"time_today", account.time_today}});
    }
    json classes = json::array();
    // The classes come out by name, although PREMIUM was stored first.
    for (const char* name : {"ODD\x1b", "PREMIUM"}) {
        const ClassFields bbs_class = *stored_class(runtime, name);
        classes.push_back({{"name", bbs_class.name},
                           {"class_days", bbs_class.class_days},
                           {"credit_bit", bbs_class.credit_bit},
                           {"call_limit", bbs_class.call_limit},
                           {"day_limit", bbs_class.day_limit},
                           {"keys", keys.at(name)}});
    }
    // Guards against an empty expectation: if the store read no letters here, the comparison could
    // pass with "[]" on both sides. The second count also shows that "bob" finds the letter to
    // Bob.
    ASSERT_EQ(letters_json(std::nullopt).size(), 4u);
    ASSERT_EQ(letters_json("bob").size(), 1u);

    struct Case {
        std::vector<std::string> args;
        json expected;
    };
    // A filter that matches nothing gives an empty array here, not the sentence that the text form
    // prints.
    const Case cases[] = {
        {{"mail", "--json"}, letters_json(std::nullopt)},
        {{"mail", "--json", "--to", "bob"}, letters_json("bob")},
        {{"mail", "--json", "--to", "nobody"}, json::array()},
        {{"ledger", "--json"}, ledger},
        {{"audit", "--json"}, audit},
        {{"accounts", "list", "--json"}, accounts},
        {{"classes", "list", "--json"}, classes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + (c.args.size() > 2 ? " " + c.args[2] : ""));
        EXPECT_EQ(run(c.args), whole_array(c.expected));
    }
}

// A BBS with nothing in it yet says so, as before.
TEST(StreamingOutputOfNothing, EmptyFilesAreSaidToBeEmpty) {
    TempDir dir;
    {
        // The inner block ends the Runtime before any command runs. One account is stored, but no
        // letter, ledger entry or audit entry.
        Runtime runtime(on(dir.path()));
        put_account(runtime, {.user_id = "ALICE", .class_name = "PREMIUM"});
    }
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    // The audit list differs from the others: with no entries its text form prints nothing at all,
    // though its JSON form is still an empty array.
    const Case cases[] = {
        {{"mail"}, "No letters.\n"},
        {{"mail", "--json"}, "[]\n"},
        {{"ledger"}, "The ledger is empty.\n"},
        {{"ledger", "--json"}, "[]\n"},
        {{"audit"}, ""},
        {{"audit", "--json"}, "[]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--dir", dir.path().string()});
        CommandResult result = run_zantok(args);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, c.expected);
    }
    // Listing must not create what it lists: a reader that opened a missing file for writing would
    // leave an empty one behind.
    EXPECT_FALSE(fs::exists(dir.path() / MailStore::file_name));
    EXPECT_FALSE(fs::exists(dir.path() / ledger_layout::file_name));
}

// The delivery log is shown a block at a time; a character that a block's end cuts in two is
// still judged whole, so that a C1 control in UTF-8 is escaped whole and a quote mark is kept.
TEST(StreamingOutputOfTheLog, ALogOfManyBlocksIsShownAsTheWholeOfIt) {
    TempDir dir;
    {
        Runtime runtime(on(dir.path()));
        put_account(runtime, {.user_id = "ALICE", .class_name = "PREMIUM"});
    }
    // Long runs of characters of two, three and four bytes, each run at an odd offset: a block
    // of any power-of-two size ends inside one of them.
    auto run_of = [](const std::string& character, size_t count) {
        std::string text;
        for (size_t i = 0; i < count; ++i) text += character;
        return text;
    };
    // The single "x" puts the two-byte characters at odd offsets, so an even block end splits one.
    // With blocks of 65536 bytes, say, the first end falls one byte into a two-byte character, the
    // end at 131072 one byte into a three-byte one, and the end at 262144 three bytes into a
    // four-byte one.
    const std::string log = "x" + run_of("\xc2\x9b", 40000) + "\n" + run_of("\xe2\x80\x99", 40000) +
                            "\n" + "yz" + run_of("\xf0\x9d\x84\x9e", 30000) + "\n" + "end \xff\n";
    write_text(dir.path() / "ZANTOK.LOG", log);
    CommandResult result = run_zantok({"log", "--dir", dir.path().string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The reference is the whole log converted in a single call. A plain comparison under
    // EXPECT_TRUE keeps gtest from printing some 320,000 bytes of text twice when it fails.
    EXPECT_TRUE(result.out == terminal_text(log, true)) << "the log is shown otherwise";
}

// What the command shows on a terminal of its own: a raw pseudo-terminal, read until the
// command has gone.
std::string shown_on_a_terminal(std::vector<std::string> args) {
    // The command's standard output becomes the slave side, so it sees a terminal there; the test
    // reads what arrives at the master side.
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    // Raw mode turns off output processing, which would otherwise change each "\n" to "\r\n" and
    // spoil the byte-for-byte comparison. It is set before the fork, so it holds from the first
    // byte written.
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    std::string program = ZANTOK_BINARY;
    // The pointers refer into program and args, which must not change until the exec; the list
    // ends in a null pointer, as execv requires.
    std::vector<char*> argv{program.data()};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    // Only standard output is redirected; input and errors stay those of the test. If the exec
    // fails, the child leaves with 127, which the status check below reports.
    if (child == 0) {
        ::dup2(slave, STDOUT_FILENO);
        ::close(master);
        ::close(slave);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(slave);
    // The parent has to give up its own slave descriptor before this loop, or the read would wait
    // forever after the command exits. Reading also comes before waitpid: a command with more
    // output than the terminal can buffer would block in its write and never finish.
    std::string shown;
    char buffer[4096];
    // The read fails (EIO) once the command, the terminal's last holder, has closed it.
    for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, static_cast<size_t>(got));
    ::close(master);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The exit code means something only after a normal exit, so WIFEXITED is tested first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return shown;
}

// An export shown on a terminal is made safe a block at a time, as the whole export was: here
// many blocks of names that hold C1 controls and quote marks in UTF-8.
TEST(StreamingOutputOnATerminal, AnExportIsShownSafeAsTheWholeOfIt) {
    TempDir dir;
    std::string exported;
    {
        Runtime runtime(on(dir.path()));
        put_class(runtime, {.name = "PREMIUM", .class_days = 30});
        // One transaction covers all 8000 accounts, and it is committed before the export reads
        // them.
        KeyedStore::Transaction batch = runtime.store().transaction();
        for (int number = 0; number < 8000; ++number) {
            // Appended piece by piece: GCC 12 in release builds takes "text" + string for an
            // overlapping copy.
            std::string user_id = "U";
            // Starting from 10000 gives every id five digits, U10000 to U17999, so their order as
            // text is also their order as numbers.
            user_id += std::to_string(10000 + number);
            user_id += '\x1b';
            // The literal is split because a hex escape takes every hex digit that follows:
            // unsplit, the "2" would become part of \x9b.
            std::string real_name =
                "\xc2\x9b"
                "2J \xe2\x80\x99 ";
            real_name += std::to_string(number);
            put_account(runtime,
                        {.user_id = user_id, .real_name = real_name, .class_name = "PREMIUM"});
        }
        batch.commit();
        std::ostringstream text;
        // The expected text comes from exporting within the test to a string stream, unescaped;
        // the escaping is applied to it afterwards, in one piece.
        export_accounts(runtime, text);
        exported = text.str();
    }
    // Makes sure the export exceeds 196608 bytes, three times 64 KiB, so that the test cannot pass
    // on a text too short to be split.
    ASSERT_GT(exported.size(), size_t{3} << 16);
    const std::string shown =
        shown_on_a_terminal({"accounts", "export", "--dir", dir.path().string()});
    EXPECT_TRUE(shown == terminal_text(exported, true)) << "the export is shown otherwise";
}

}  // namespace
}  // namespace zantok::testing

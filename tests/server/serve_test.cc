// zantok serve called on loopback by scripted callers speaking telnet: logons and their
// warnings, refused logons, busy lines, the minute monitor on a fast clock, time up, the night,
// a hang-up, two callers at once, and going down.
#include <signal.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/audit_trail.h"
#include "runtime/credentials.h"
#include "runtime/host_clock.h"
#include "runtime/keyed_store.h"
#include "runtime/mail_store.h"
#include "runtime/records.h"
#include "runtime/runtime.h"
#include "server/serve_limits.h"
#include "sysop/ledger_entry.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/bbs_records.h"
#include "tests/support/cli_runner.h"
#include "tests/support/held_lock.h"
#include "tests/support/server_process.h"
#include "tests/support/telnet_client.h"
#include "tests/support/test_bbs.h"

namespace zantok::testing {
namespace {

using namespace std::chrono_literals;

// Safety nets only: a step that waits this long has failed.
constexpr auto limit = 60s;

// The limits are in minutes, while an account's time_today is in seconds: DAYLIM's 600 minutes
// less the 590 * 60 seconds already used leave DORA and DAN ten minutes. A limit of -1 is given
// where the class is not to stop the caller.
ClassFields time_class(const std::string& name, int16_t call_limit, int16_t day_limit) {
    return {.name = name, .class_days = 30, .call_limit = call_limit, .day_limit = day_limit};
}

// The callers of the scripts, each with a password but NOPASS. Entries 21 to 24 name the user,
// so that a caller can tell its own warnings from another's.
BbsContents board_contents() {
    return {
        .prompts = {{21, "\"DAYS21 for {ZANCLUSER}\\nSECOND21\""},
                    {22, "\"CREDITS22 for {ZANCLUSER}\""},
                    {23, "\"TODAY23 %s for {ZANCLUSER}\""},
                    {24, "\"CALL24 %s for {ZANCLUSER}\""}},
        .classes = {time_class("FREE", -1, -1), time_class("TWOMIN", 2, -1),
                    time_class("DAYLIM", -1, 600)},
        .accounts =
            {
                // Low in credits and days: warned at logon, and sent a letter at night.
                {.user_id = "LOW",
                 .real_name = "Lola Low",
                 .class_name = "FREE",
                 .days_left = 3,
                 .credits = 50},
                {.user_id = "ALICE",
                 .real_name = "Alice\x1b[2J Archer",
                 .class_name = "FREE",
                 .days_left = 30,
                 .credits = 5000},
                {.user_id = "BOB",
                 .real_name = "Bob Baker",
                 .class_name = "FREE",
                 .days_left = 30,
                 .credits = 5000},
                {.user_id = "NOPASS",
                 .real_name = "No Password",
                 .class_name = "FREE",
                 .days_left = 30,
                 .credits = 5000},
                // Two minutes a call.
                {.user_id = "SHORT",
                 .real_name = "Sam Short",
                 .class_name = "TWOMIN",
                 .days_left = 30,
                 .credits = 5000,
                 .time_today = 100},
                // Ten minutes left today: the monitor warns them from its first run.
                {.user_id = "DORA",
                 .real_name = "Dora Day",
                 .class_name = "DAYLIM",
                 .days_left = 30,
                 .credits = 5000,
                 .time_today = 590 * 60},
                {.user_id = "DAN",
                 .real_name = "Dan Day",
                 .class_name = "DAYLIM",
                 .days_left = 30,
                 .credits = 5000,
                 .time_today = 590 * 60},
            },
    };
}

const std::map<std::string, std::string>& passwords() {
    // NOPASS has no entry, so the board sets no password for it and log_on would throw on it; its
    // script types each step itself. A static inside the function is built at its first use, which
    // comes while the table of scripts is being initialized.
    static const std::map<std::string, std::string> known = {
        {"LOW", "low-secret"},     {"ALICE", "alice-secret"}, {"BOB", "bob-secret"},
        {"SHORT", "short-secret"}, {"DORA", "dora-secret"},   {"DAN", "dan-secret"}};
    return known;
}

// What a step does; caller is the index of the line it is about.
enum class Act {
    call,      // the caller calls
    see,       // what comes holds text (and, before it, nothing of absent)
    type,      // a line and its CR LF
    type_raw,  // bytes as they are
    hang_up,
    closed,  // the server closes the line
    view,    // the sysop's view says text
    sigterm,
    sigkill,
    exits,      // the server ends with the status in text
    lock,       // another process holds accounts.dat with a write lock
    lock_mail,  // another process holds mail.dat with a write lock
    unlock,     // and lets it go
    mark,       // the time a later waited step counts from
    waited,     // at least text seconds have passed since the mark (a lower bound, never an upper)
};

// The defaults keep steps short: {Act::closed} is about caller 0. What text means depends on act:
// bytes to send, text to wait for, or for exits the status as a decimal number, which run turns
// back with stoi.
struct Step {
    Act act;
    int caller = 0;
    std::string text{};
    std::string absent{};
};

// Joins scripts left to right. A bare braced list cannot be an operand of +, which is why the
// scripts write std::vector<Step>{...} after log_on.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Calls and logs on with the user's password, up to the main menu's prompt.
std::vector<Step> log_on(int caller, const std::string& user_id) {
    // The password is named as absent in the last step, so a server that echoed it would fail
    // every script that logs on this way. The at() throws for a user without a password, and would
    // do so before any test runs, as the table calls log_on while it is initialized.
    return {{Act::call, caller},
            {Act::see, caller, "User-id: "},
            {Act::type, caller, user_id},
            {Act::see, caller, "Password: "},
            {Act::type, caller, passwords().at(user_id)},
            {Act::see, caller, "Your choice: ", passwords().at(user_id)}};
}

// Must stand above the table of scripts: both are built at run time in the order of this file, and
// the table copies this text into its steps.
const std::string wrong_answer = "That user-id and password are not known here.";

class ServedBoard;

// One row of the table and one test. The order is fixed by ServedBoard and GoesAsScripted: prepare
// on the stored files, then the server with args, then the steps, then check if there is one.
struct ScriptedCall {
    std::string name;
    std::vector<std::string> args;
    std::vector<Step> steps;
    // Checks made once the steps are done, on the board as the server left it.
    std::function<void(ServedBoard&)> check = nullptr;
    // What the board holds besides the callers, put in before the server starts.
    std::function<void(const BbsDirectory&)> prepare = nullptr;
};

// The BBS, the server on it and the callers' lines.
class ServedBoard {
  public:
    // Everything stored is put in place before the server is started in the last line: first the
    // accounts, then the passwords, then what the script prepares.
    explicit ServedBoard(const ScriptedCall& script) : bbs_(board_contents()) {
        Credentials credentials(bbs_.path());
        for (const auto& [user_id, password] : passwords())
            credentials.set_password(user_id, password);
        if (script.prepare)
            script.prepare(bbs_);
        // A script's own --time or --idle-minutes takes the place of these.
        std::map<std::string, std::string> options = {
            {"--date", "2026-12-22"}, {"--time", "19:30:00"}, {"--idle-minutes", "60"}};
        std::vector<std::string> args;
        for (size_t i = 0; i < script.args.size(); ++i) {
            // An option that has a default takes the script's value instead, and the pair is
            // skipped here so that it is not passed twice. With --clock-rate 30 --time 02:50:00,
            // the first two words go on to args, while 02:50:00 replaces 19:30:00. The test of i +
            // 1 keeps a last word without a value from reading past the end.
            if (i + 1 < script.args.size() && options.contains(script.args[i])) {
                options[script.args[i]] = script.args[i + 1];
                ++i;
            } else {
                args.push_back(script.args[i]);
            }
        }
        for (const auto& [option, value] : options) args.insert(args.end(), {option, value});
        server_ = std::make_unique<ServerProcess>(bbs_.path(), args);
    }

    void run(const Step& step) {
        switch (step.act) {
            case Act::call:
                lines_[step.caller] = std::make_unique<TelnetClient>(server_->port());
                return;
            case Act::see: {
                const std::string came = line(step.caller).read_until(step.text, limit);
                seen_[step.caller] += came;
                if (!step.absent.empty()) {
                    EXPECT_EQ(came.find(step.absent), std::string::npos)
                        << "\"" << step.absent << "\" came before \"" << step.text << "\":\n"
                        << came;
                }
                return;
            }
            case Act::type:
                line(step.caller).send_line(step.text);
                return;
            case Act::type_raw:
                line(step.caller).send_raw(step.text);
                return;
            case Act::hang_up:
                line(step.caller).hang_up();
                return;
            case Act::closed:
                EXPECT_TRUE(line(step.caller).closed_by_server(limit))
                    << "caller " << step.caller << " is still on the line";
                seen_[step.caller] += line(step.caller).pending();
                return;
            case Act::view:
                server_->wait_for_line(step.text, limit);
                return;
            case Act::sigterm:
                server_->send_signal(SIGTERM);
                return;
            case Act::sigkill:
                server_->send_signal(SIGKILL);
                return;
            case Act::lock:
                held_ =
                    std::make_unique<HeldLock>(bbs_.path() / "accounts.dat", HeldLock::Kind::write);
                return;
            case Act::lock_mail:
                held_ = std::make_unique<HeldLock>(bbs_.path() / "mail.dat", HeldLock::Kind::write);
                return;
            case Act::unlock:
                held_.reset();
                return;
            case Act::exits:
                EXPECT_EQ(server_->wait_for_exit(limit), std::stoi(step.text)) << server_->errors();
                return;
            case Act::mark:
                mark_ = std::chrono::steady_clock::now();
                return;
            case Act::waited:
                EXPECT_GE(std::chrono::steady_clock::now() - mark_,
                          std::chrono::seconds(std::stoi(step.text)));
                return;
        }
    }

    TelnetClient& line(int caller) {
        // The [] adds an empty pointer for a caller who has not called, so the test below is what
        // tells a missing call step; without it the null pointer would be dereferenced.
        auto& client = lines_[caller];
        if (!client)
            throw std::logic_error("caller " + std::to_string(caller) + " has not called");
        return *client;
    }
    // Everything the caller's line received in the steps.
    const std::string& seen(int caller) { return seen_[caller]; }
    ServerProcess& server() { return *server_; }
    const std::filesystem::path& directory() const { return bbs_.path(); }

    // Reads the account through a Runtime of its own, closed again on return, and hands it back by
    // value. The checks call it once the server has ended, so what they compare is what the server
    // left in the files.
    AccountFields stored(const std::string& user_id) {
        RuntimeOptions options = bbs_.options();
        Runtime runtime(options);
        std::optional<AccountFields> account = stored_account(runtime, user_id);
        if (!account)
            throw std::logic_error(user_id + " is not stored");
        return *account;
    }
    AccountFields initial(const std::string& user_id) const {
        // The contents are built afresh, so they are the values before the server ran. The
        // temporary lives through the loop because the range is bound to its member directly;
        // going through a function that returns a reference could end it too early.
        for (const AccountFields& account : board_contents().accounts)
            if (account.user_id == user_id)
                return account;
        throw std::logic_error(user_id + " is not a caller of the scripts");
    }
    // The view's first JSON line of the event about the user.
    nlohmann::json json_event(const std::string& event, const std::string& user_id) {
        for (const std::string& text : server_->lines()) {
            // Parse throws on a line that is not JSON, so this is for scripts that pass --json. An
            // event without a user reads as the empty name and is passed over.
            nlohmann::json line = nlohmann::json::parse(text);
            if (line["event"] == event && line.value("user", "") == user_id)
                return line;
        }
        throw std::logic_error("the view has no " + event + " of " + user_id);
    }
    // The view's first JSON line of the event that holds the field.
    nlohmann::json json_event_with(const std::string& event, const std::string& field) {
        for (const std::string& text : server_->lines()) {
            nlohmann::json line = nlohmann::json::parse(text);
            // The field tells one event from others under the same name: the crowded night is
            // looked up as the night that has accounts_read.
            if (line["event"] == event && line.contains(field))
                return line;
        }
        throw std::logic_error("the view has no " + event + " with " + field);
    }
    // Every letter the mail store holds, in the order it took them.
    std::vector<StoredLetter> stored_letters() {
        RuntimeOptions options = bbs_.options();
        Runtime runtime(options);
        return runtime.mail().letters();
    }

  private:
    BbsDirectory bbs_;
    std::unique_ptr<ServerProcess> server_;
    std::map<int, std::unique_ptr<TelnetClient>> lines_;
    std::map<int, std::string> seen_;
    std::unique_ptr<HeldLock> held_;
    std::chrono::steady_clock::time_point mark_;
};

// Low enough in credits and days to be due tonight, as LOW is.
AccountFields due_account(const std::string& user_id, const std::string& keys = "") {
    // The same 3 days and 50 credits are written in HELD's ledger entries, so change them in both
    // places.
    return {.user_id = user_id,
            .real_name = "Due " + user_id,
            .class_name = "FREE",
            .days_left = 3,
            .credits = 50,
            .keys = keys};
}

// Numbered user-ids that sort as they count: PREFIX01, PREFIX02, ...
std::vector<std::string> numbered(const std::string& prefix, int count) {
    std::vector<std::string> names;
    // The padding makes 09 come before 10; it serves up to 99, since PREFIX100 would sort before
    // PREFIX11.
    for (int i = 1; i <= count; ++i)
        names.push_back(prefix + (i < 10 ? "0" : "") + std::to_string(i));
    return names;
}

// A night of more than twenty in each list the view names: besides LOW, 24 due users are sent a
// letter, 22 were warned on an earlier night and are held back by their ledger entries, and 21
// hold the exemption key.
const int crowd_letters = 25;
const int crowd_held_back = 22;
const int crowd_exempt = 21;

void put_crowded_night(const BbsDirectory& bbs) {
    std::vector<AccountFields> accounts;
    // One fewer than the letters, since LOW, already among the board's accounts, is the 25th to be
    // sent one.
    for (const std::string& user_id : numbered("DUE", crowd_letters - 1))
        accounts.push_back(due_account(user_id));
    for (const std::string& user_id : numbered("HELD", crowd_held_back))
        accounts.push_back(due_account(user_id));
    for (const std::string& user_id : numbered("KEY", crowd_exempt))
        accounts.push_back(due_account(user_id, "NOWARN"));
    bbs.put(accounts);

    RuntimeOptions options = bbs.options();
    Runtime runtime(options);
    KeyedStore& store = runtime.store();
    const DatabaseHandle ledger = store.open(ledger_layout::file_name, ledger_layout::size);
    // Each entry repeats the class, days and credits that due_account gave the user: the ledger
    // then remembers a warning for just the state the night will find.
    for (const std::string& user_id : numbered("HELD", crowd_held_back))
        store.put(ledger, encode_ledger_entry({user_id, "FREE", 3, 50}));
    store.commit();
    store.close(ledger);
}

// ZOË, whose user-id and password are UTF-8, as the sysop makes her: imported from CSV and given
// a password by the commands.
const std::string zoe = "ZO\xc3\x8b";
const std::string zoe_password = "zo\xc3\xab's secret";

void put_zoe(const BbsDirectory& bbs) {
    const CommandResult imported =
        run_zantok({"accounts", "import", "-", "--dir", bbs.path().string()},
                   "user_id,real_name,class,days_left,credits,keys,time_today\n" + zoe +
                       ",Zo\xc3\xab Zed,FREE,30,5000,,0\n");
    ASSERT_EQ(imported.exit_code, 0) << imported.err;
    const CommandResult password =
        run_zantok({"accounts", "password", zoe, "--dir", bbs.path().string(), "--stdin"},
                   zoe_password + "\n");
    ASSERT_EQ(password.exit_code, 0) << password.err;
}

// One logon that fails: the user-id, the password, and the one answer every failure gets. The
// time counts from before the password is sent, so that the wait after it is measured whole.
std::vector<Step> fail_logon(const std::string& user_id, const std::string& password) {
    return {{Act::see, 0, "User-id: "},  {Act::type, 0, user_id},
            {Act::see, 0, "Password: "}, {Act::mark},
            {Act::type, 0, password},    {Act::see, 0, wrong_answer}};
}

// The view says of no line that it was cut off.
void no_line_cut_off(ServedBoard& board) {
    for (const std::string& line : board.server().lines())
        EXPECT_EQ(line.find("cut off"), std::string::npos) << line;
}

// The view's failed-logon lines from "failed logon" on, the caller's port left out.
std::vector<std::string> failed_logons_in_view(ServedBoard& board) {
    std::vector<std::string> failed;
    for (const std::string& line : board.server().lines()) {
        const size_t at = line.find("failed logon as");
        if (at == std::string::npos)
            continue;
        std::string words = line.substr(at);
        const size_t port = words.find("127.0.0.1:");
        if (port != std::string::npos) {
            const size_t end = words.find(':', port + 10);
            words.replace(port + 10, end - port - 10, "PORT");
        }
        failed.push_back(words);
    }
    return failed;
}

// What the caller heard after each password, up to the end of the answer's line.
std::vector<std::string> answers_heard(const std::string& seen) {
    std::vector<std::string> answers;
    for (size_t at = seen.find("Password: "); at != std::string::npos;
         at = seen.find("Password: ", at + 1)) {
        const size_t start = at + std::string("Password: ").size();
        const size_t end = seen.find('\n', seen.find(wrong_answer, start));
        answers.push_back(seen.substr(start, end == std::string::npos ? end : end + 1 - start));
    }
    return answers;
}

// Letters to ALICE in the mail store before the board starts: "FIRST" and "SECOND", in that order
// (so that the mail lists SECOND as 1).
void put_letters_to_alice(const BbsDirectory& bbs) {
    RuntimeOptions options = bbs.options();
    Runtime runtime(options);
    for (const char* topic : {"FIRST", "SECOND"}) {
        std::array<uint8_t, mail_header_layout::size> header{};
        put_field_text(header.data(), mail_header_layout::sender, "Sysop");
        put_field_text(header.data(), mail_header_layout::addressee, "ALICE");
        put_field_text(header.data(), mail_header_layout::topic, topic);
        runtime.mail().submit(header.data(), (std::string("BODY OF ") + topic).c_str());
    }
}

// A mail store made before the board starts, so that another process can hold it.
void put_mail_store(const BbsDirectory& bbs) {
    RuntimeOptions options = bbs.options();
    Runtime runtime(options);
    runtime.mail().open();
    runtime.mail().close();
}

// The lines of a comment: "line 1", "line 2", ... each typed and answered by the next prompt.
std::vector<Step> comment_lines(int count) {
    std::vector<Step> steps;
    for (int i = 1; i <= count; ++i) steps.push_back({Act::type, 0, "line " + std::to_string(i)});
    return steps;
}

std::string comment_body(int count) {
    std::string body;
    for (int i = 1; i <= count; ++i) body += "line " + std::to_string(i) + "\n";
    return body;
}

const std::string comment_stored = "Your comment is stored for the sysop.";
const std::string comment_at_limit = "That is the last of the 15 lines a comment may have.";

// The host clock's second of the day in a JSON line of the view ("2026-12-22 19:31:05").
int64_t second_of_day(const nlohmann::json& line) {
    const std::string time = line["time"].get<std::string>().substr(11);
    return std::stoi(time.substr(0, 2)) * 3600 + std::stoi(time.substr(3, 2)) * 60 +
           std::stoi(time.substr(6, 2));
}

const ScriptedCall scripted_calls[] = {
    {"LogonShowsTheCreditsWarningThenTheDaysWarning",
     {},
     log_on(0, "LOW") + std::vector<Step>{},
     [](ServedBoard& board) {
         const std::string& seen = board.seen(0);
         const size_t credits = seen.find("CREDITS22 for LOW");
         const size_t days = seen.find("DAYS21 for LOW");
         ASSERT_NE(credits, std::string::npos) << seen;
         ASSERT_NE(days, std::string::npos) << seen;
         EXPECT_LT(credits, days) << seen;
         EXPECT_LT(days, seen.find("Main menu")) << seen;
         EXPECT_TRUE(board.line(0).echo_off());
         board.server().wait_for_line("logon LOW from 127.0.0.1:", limit);
         board.server().wait_for_line("shown to LOW: CREDITS22 for LOW", limit);
         // Its two lines are one line of the view, the line end a space.
         board.server().wait_for_line("shown to LOW: DAYS21 for LOW SECOND21", limit);
     }},

    // The logoff check of a caller who hung up shows its warnings to no one, and the view says
    // so rather than that they were shown.
    {"TheWarningsOfACallerWhoHungUpAreNotShown",
     {},
     log_on(0, "LOW") + std::vector<Step>{{Act::hang_up},
                                          {Act::view, 0, "logoff LOW (hung up)"},
                                          {Act::sigterm},
                                          {Act::exits, 0, "0"}},
     [](ServedBoard& board) {
         int shown = 0;
         int not_shown = 0;
         for (const std::string& line : board.server().lines()) {
             if (line.find("  shown to LOW: DAYS21") != std::string::npos)
                 ++shown;
             if (line.find("not shown to LOW, whose line is closed: DAYS21 for LOW SECOND21") !=
                 std::string::npos)
                 ++not_shown;
         }
         EXPECT_EQ(shown, 1);  // at logon
         EXPECT_EQ(not_shown, 1);
     }},

    {"ThreeWrongPasswordsCloseTheLine",
     {},
     {{Act::call},
      {Act::see, 0, "User-id: "},
      {Act::type, 0, "ALICE"},
      {Act::see, 0, "Password: "},
      {Act::type, 0, "guess-one"},
      {Act::see, 0, wrong_answer},
      {Act::see, 0, "User-id: "},
      {Act::type, 0, "alice"},
      {Act::see, 0, "Password: "},
      {Act::type, 0, "guess-two"},
      {Act::see, 0, wrong_answer},
      {Act::see, 0, "User-id: "},
      {Act::type, 0, "ALICE"},
      {Act::see, 0, "Password: "},
      {Act::type, 0, "guess-three"},
      {Act::see, 0, wrong_answer},
      {Act::see, 0, "Too many failed logons."},
      {Act::closed},
      {Act::view, 0, "failed logon as \"ALICE\""},
      {Act::view, 0, "failed logon as \"alice\""},
      {Act::view, 0, "failed logon as \"ALICE\""},
      {Act::view, 0, "3 failed logons from 127.0.0.1:"},
      {Act::sigterm},
      {Act::exits, 0, "0"}},
     [](ServedBoard& board) {
         EXPECT_EQ(board.seen(0).find("guess"), std::string::npos) << board.seen(0);
         bool closed_said = false;
         for (const std::string& line : board.server().lines())
             if (line.find("3 failed logons from 127.0.0.1:") != std::string::npos)
                 closed_said = line.find(": the line is closed") != std::string::npos;
         EXPECT_TRUE(closed_said);
         std::vector<AuditEntry> failed;
         for (const AuditEntry& entry : AuditTrail::read_directory(board.directory()))
             if (entry.summary == "Failed logon")
                 failed.push_back(entry);
         ASSERT_EQ(failed.size(), 3u);
         for (const AuditEntry& entry : failed) {
             EXPECT_NE(entry.detail.find("from 127.0.0.1:"), std::string::npos) << entry.detail;
             EXPECT_EQ(entry.detail.find("guess"), std::string::npos) << entry.detail;
         }
         EXPECT_EQ(board.server().errors(), "");
     }},

    {"AnUnknownUserIdIsAnsweredAsAWrongPassword",
     {},
     {{Act::call},
      {Act::see, 0, "User-id: "},
      {Act::type, 0, "NOBODY"},
      {Act::see, 0, "Password: "},
      {Act::type, 0, "whatever"},
      {Act::see, 0, wrong_answer},
      {Act::see, 0, "User-id: "},
      {Act::view, 0, "failed logon as \"NOBODY\""}}},

    {"AUserWithoutAPasswordCannotLogOn",
     {},
     {{Act::call},
      {Act::see, 0, "User-id: "},
      {Act::type, 0, "NOPASS"},
      {Act::see, 0, "Password: "},
      {Act::type, 0, ""},
      {Act::see, 0, wrong_answer},
      {Act::see, 0, "User-id: "},
      {Act::type, 0, "NOPASS"},
      {Act::see, 0, "Password: "},
      {Act::type, 0, "anything"},
      {Act::see, 0, wrong_answer},
      {Act::view, 0, "failed logon as \"NOPASS\""}}},

    // The sysop is told which kind each failed logon was; the caller hears the same answer for
    // all three, and the third closes the line once its wait of 4 s is over.
    {"EachKindOfFailedLogonIsToldToTheSysopAndNotToTheCaller",
     {},
     std::vector<Step>{{Act::call}} + fail_logon("NOBODY", "whatever") +
         fail_logon("NOPASS", "whatever") + fail_logon("ALICE", "guess") +
         std::vector<Step>{{Act::see, 0, "Too many failed logons."},
                           {Act::closed},
                           {Act::waited, 0, "4"},
                           {Act::view, 0, "failed logon as \"ALICE\""}},
     [](ServedBoard& board) {
         EXPECT_EQ(
             failed_logons_in_view(board),
             (std::vector<std::string>{
                 "failed logon as \"NOBODY\" from 127.0.0.1:PORT: there is no account of "
                 "that user-id",
                 "failed logon as \"NOPASS\" from 127.0.0.1:PORT: the account has no password",
                 "failed logon as \"ALICE\" from 127.0.0.1:PORT: the password is wrong"}));
         const std::vector<std::string> answers = answers_heard(board.seen(0));
         ASSERT_EQ(answers.size(), 3u) << board.seen(0);
         EXPECT_NE(answers[0].find(wrong_answer), std::string::npos) << answers[0];
         EXPECT_EQ(answers[1], answers[0]);
         EXPECT_EQ(answers[2], answers[0]);
     }},

    // Two failures leave the line open, each prompt coming only after its wait (1 s, then 2 s);
    // what is typed during a wait is dropped, and a right password then logs on.
    {"ASecondFailedLogonLeavesTheLineOpenAndWhatIsTypedInTheWaitIsIgnored",
     {},
     std::vector<Step>{{Act::call}} + fail_logon("ALICE", "guess-one") +
         std::vector<Step>{{Act::see, 0, "User-id: "}, {Act::waited, 0, "1"}} +
         std::vector<Step>{{Act::type, 0, "ALICE"},
                           {Act::see, 0, "Password: "},
                           {Act::mark},
                           {Act::type, 0, "guess-two"},
                           {Act::see, 0, wrong_answer},
                           {Act::type_raw, 0, "BOB\r\nbob-secret\r\n"},
                           {Act::see, 0, "User-id: ", "BOB"},
                           {Act::waited, 0, "2"},
                           {Act::type, 0, "ALICE"},
                           {Act::see, 0, "Password: "},
                           {Act::type, 0, "alice-secret"},
                           {Act::see, 0, "Your choice: "},
                           {Act::view, 0, "logon ALICE from 127.0.0.1:"}},
     [](ServedBoard& board) {
         EXPECT_EQ(failed_logons_in_view(board).size(), 2u);
         for (const std::string& line : board.server().lines()) {
             EXPECT_EQ(line.find("BOB"), std::string::npos) << line;
             // Two failures close no line.
             EXPECT_EQ(line.find("failed logons from"), std::string::npos) << line;
         }
         EXPECT_EQ(board.seen(0).find("bob"), std::string::npos) << board.seen(0);
     }},

    // A user-id and password of UTF-8 are typed as the caller's terminal sends them: each
    // character echoed whole, erase taking back the whole of one.
    {"ACallerWithAUtf8UserIdLogsOn",
     {},
     {{Act::call},
      {Act::see, 0, "User-id: "},
      {Act::type_raw, 0, zoe + "\x7f\xc3\x8b\r\n"},
      {Act::see, 0, zoe + "\b \b\xc3\x8b\r\n"},
      {Act::see, 0, "Password: "},
      {Act::type, 0, zoe_password},
      {Act::see, 0, "Main menu", zoe_password},
      {Act::see, 0, "Your choice: "},
      {Act::view, 0, "logon " + zoe + " from 127.0.0.1:"},
      {Act::type, 0, "w"},
      {Act::see, 0, "line 1  " + zoe + ", "},
      {Act::see, 0, "Your choice: "},
      {Act::type, 0, "a"},
      {Act::see, 0, "Your account, " + zoe + " (Zo\xc3\xab Zed)"}},
     nullptr,
     put_zoe},

    // The greeting names the board from HOST.MCV and numbers the lines from 1; who is on-line
    // says the same numbers.
    {"TheGreetingNamesTheBoardAndNumbersTheLinesFromOne",
     {},
     {{Act::call, 0},
      {Act::see, 0, "Welcome to Harbour Test BBS. You are on line 1 of 8."},
      {Act::call, 1},
      {Act::see, 1, "Welcome to Harbour Test BBS. You are on line 2 of 8."}},
     nullptr,
     [](const BbsDirectory& bbs) {
         write_text(bbs.path() / "HOST.MCV",
                    "board_name = \"Harbour Test BBS\"\n"
                    "welcome = \"Welcome to {BOARD}. You are on line {LINE} of {LINES}.\\n\"\n");
     }},

    {"WithoutABoardNameTheGreetingSaysTheBuiltInOne",
     {},
     {{Act::call, 0}, {Act::see, 0, "Welcome to this ZANTOK board. You are on line 1 of 8."}}},

    // C on the main menu: the lines up to an empty one are a letter to the sysop, read with
    // zantok mail --to SYSOP. The menu and its answer to another key name C.
    {"ACommentToTheSysopIsStoredAsALetter",
     {},
     log_on(0, "ALICE") +
         std::vector<Step>{{Act::type, 0, "x"},
                           {Act::see, 0, "Please choose M, A, W, C or G."},
                           {Act::type, 0, "c"},
                           {Act::see, 0, "Your comment to the sysop, at most 15 lines"},
                           {Act::type, 0, "Hello sysop,"},
                           {Act::type, 0, "  please renew my class."},
                           {Act::type, 0, ""},
                           {Act::see, 0, comment_stored, comment_at_limit},
                           {Act::see, 0, "Your choice: "},
                           {Act::view, 0, "a comment from ALICE to Sysop (2 lines) is stored"}},
     [](ServedBoard& board) {
         EXPECT_NE(board.seen(0).find("  C  a comment to the sysop"), std::string::npos);
         const std::vector<StoredLetter> stored = board.stored_letters();
         ASSERT_EQ(stored.size(), 1u);
         EXPECT_EQ(stored[0].sender, "ALICE");
         EXPECT_EQ(stored[0].addressee, "Sysop");
         EXPECT_EQ(stored[0].topic, "Comment from ALICE");
         EXPECT_EQ(stored[0].body, "Hello sysop,\n  please renew my class.\n");
         EXPECT_EQ(HostClock::date_string(stored[0].date), "2026-12-22");
         const CommandResult read =
             run_zantok({"mail", "--to", "SYSOP", "--dir", board.directory().string()});
         EXPECT_EQ(read.exit_code, 0) << read.err;
         EXPECT_NE(read.out.find("please renew my class."), std::string::npos) << read.out;
         EXPECT_NE(read.out.find("ALICE"), std::string::npos) << read.out;
     }},

    // An empty line at once, or lines of spaces alone, store nothing.
    {"AnEmptyCommentIsNotStored",
     {},
     log_on(0, "ALICE") + std::vector<Step>{{Act::type, 0, "c"},
                                            {Act::see, 0, "> "},
                                            {Act::type, 0, ""},
                                            {Act::see, 0, "No comment was written", comment_stored},
                                            {Act::see, 0, "Your choice: "},
                                            {Act::type, 0, "c"},
                                            {Act::see, 0, "> "},
                                            {Act::type, 0, "   "},
                                            {Act::type, 0, ""},
                                            {Act::see, 0, "No comment was written", comment_stored},
                                            {Act::see, 0, "Your choice: "}},
     [](ServedBoard& board) { EXPECT_TRUE(board.stored_letters().empty()); }},

    // The fifteenth line ends the comment with a word, and it is stored whole.
    {"ACommentEndsWithItsFifteenthLine",
     {},
     log_on(0, "ALICE") + std::vector<Step>{{Act::type, 0, "c"}} + comment_lines(15) +
         std::vector<Step>{{Act::see, 0, comment_at_limit},
                           {Act::see, 0, comment_stored},
                           {Act::see, 0, "Your choice: "},
                           {Act::type, 0, "w"},
                           {Act::see, 0, "line 1  ALICE"}},
     [](ServedBoard& board) {
         const std::vector<StoredLetter> stored = board.stored_letters();
         ASSERT_EQ(stored.size(), 1u);
         EXPECT_EQ(stored[0].body, comment_body(15));
     }},

    // Fourteen lines leave the comment open for an empty line to end it.
    {"ACommentOfFourteenLinesGoesOnToItsEmptyLine",
     {},
     log_on(0, "ALICE") + std::vector<Step>{{Act::type, 0, "c"}} + comment_lines(14) +
         std::vector<Step>{{Act::type, 0, ""}, {Act::see, 0, comment_stored, comment_at_limit}},
     [](ServedBoard& board) {
         const std::vector<StoredLetter> stored = board.stored_letters();
         ASSERT_EQ(stored.size(), 1u);
         EXPECT_EQ(stored[0].body, comment_body(14));
     }},

    // Another program holds the mail store: the caller is told, nothing is kept, and the board
    // goes on; once it lets go, the same comment is stored.
    {"ACommentMeetingABusyMailStoreIsToldAndNotKept",
     {},
     log_on(0, "ALICE") +
         std::vector<Step>{{Act::lock_mail},
                           {Act::type, 0, "c"},
                           {Act::type, 0, "held back"},
                           {Act::type, 0, ""},
                           {Act::see, 0, "the mail store is busy", comment_stored},
                           {Act::see, 0, "Your choice: "},
                           {Act::view, 0, "the comment from ALICE cannot be stored"},
                           {Act::unlock},
                           {Act::type, 0, "c"},
                           {Act::type, 0, "let through"},
                           {Act::type, 0, ""},
                           {Act::see, 0, comment_stored}},
     [](ServedBoard& board) {
         const std::vector<StoredLetter> stored = board.stored_letters();
         ASSERT_EQ(stored.size(), 1u);
         EXPECT_EQ(stored[0].body, "let through\n");
     },
     put_mail_store},

    // A letter number out of range, or not a number, gets a word; the first and the last are
    // read.
    {"ALetterNumberOutOfRangeIsToldAndTheEndsOfTheRangeAreRead",
     {},
     log_on(0, "ALICE") +
         std::vector<Step>{
             {Act::type, 0, "m"},
             {Act::see, 0, "Letter to read (1 to 2, Enter for the menu): "},
             {Act::type, 0, "3"},
             {Act::see, 0, "There is no letter 3; choose 1 to 2, or Enter for the menu."},
             {Act::type, 0, "0"},
             {Act::see, 0, "There is no letter 0; choose 1 to 2, or Enter for the menu."},
             {Act::type, 0, "two"},
             {Act::see, 0, "There is no letter two; choose 1 to 2, or Enter for the menu."},
             {Act::see, 0, "Letter to read (1 to 2"},
             {Act::type, 0, "2"},
             {Act::see, 0, "BODY OF FIRST", "There is no letter"},
             {Act::type, 0, "1"},
             {Act::see, 0, "BODY OF SECOND", "There is no letter"},
             {Act::type, 0, ""},
             {Act::see, 0, "Your choice: "}},
     nullptr,
     put_letters_to_alice},

    // One minute before the idle cut-off the caller is told; a key starts the wait again, and
    // the word comes again a minute before the line closes.
    {"TheIdleWordComesAMinuteBeforeTheCutOffAndAKeyPutsItOff",
     {"--clock-rate", "20", "--idle-minutes", "3", "--json"},
     log_on(0, "ALICE") +
         std::vector<Step>{{Act::see, 0, "No key for 2 minutes: the line closes in a minute."},
                           {Act::type, 0, "w"},
                           {Act::see, 0, "line 1  ALICE", "the line is closed"},
                           {Act::see, 0, "No key for 2 minutes: the line closes in a minute.",
                            "the line is closed"},
                           {Act::see, 0, "No key for 3 minutes: the line is closed."},
                           {Act::closed},
                           {Act::view, 0, "\"event\":\"logoff\""}},
     [](ServedBoard& board) {
         std::vector<int64_t> warnings;
         std::optional<int64_t> logoff;
         for (const std::string& text : board.server().lines()) {
             const nlohmann::json line = nlohmann::json::parse(text);
             if (line["event"] == "idle warning")
                 warnings.push_back(second_of_day(line));
             if (line["event"] == "logoff")
                 logoff = second_of_day(line);
         }
         ASSERT_EQ(warnings.size(), 2u);
         ASSERT_TRUE(logoff);
         EXPECT_EQ(*logoff - warnings[1], 60);
         // The key came between them: the second word is more than a minute after the first.
         EXPECT_GT(warnings[1] - warnings[0], 60);
     }},

    // A cut-off of one minute leaves no minute before it to warn in.
    {"AnIdleCutOffOfOneMinuteHasNoWordBeforeIt",
     {"--clock-rate", "60", "--idle-minutes", "1"},
     log_on(0, "ALICE") + std::vector<Step>{{Act::see, 0,
                                             "No key for 1 minutes: the line is "
                                             "closed.",
                                             "closes in a minute"},
                                            {Act::closed}}},
    {"ACallBeyondTheChannelsIsToldAllLinesAreBusy",
     {"--channels", "1"},
     {{Act::call, 0},
      {Act::see, 0, "User-id: "},
      {Act::call, 1},
      {Act::see, 1, "The line is busy. Please call again later."},
      {Act::closed, 1},
      {Act::view, 0, ": the line is busy"},
      {Act::type, 0, "ALICE"},
      {Act::see, 0, "Password: "}}},

    // DORA is mid-line while DAN's warnings come: hers waits until her line is done.
    {"TheMonitorWarnsEachMinuteButNotWhileTheCallerIsMidLine",
     {"--clock-rate", "30"},
     log_on(0, "DORA") + log_on(1, "DAN") +
         std::vector<Step>{{Act::see, 0, "TODAY23 "},
                           {Act::see, 1, "TODAY23 "},
                           {Act::type_raw, 0, "x"},
                           {Act::see, 0, "x"},
                           {Act::see, 1, "TODAY23 "},
                           {Act::see, 1, "TODAY23 "},
                           {Act::see, 1, "TODAY23 "},
                           {Act::type, 0, ""},
                           {Act::see, 0, "Please choose", "TODAY23"},
                           {Act::see, 0, "TODAY23 "}},
     [](ServedBoard& board) {
         // Each warning names its user through {ZANCLUSER}, which is how one delivered to the
         // wrong line shows up here.
         EXPECT_EQ(board.seen(0).find("for DAN"), std::string::npos) << board.seen(0);
         EXPECT_EQ(board.seen(1).find("for DORA"), std::string::npos) << board.seen(1);
         board.server().wait_for_line("injected to DORA: TODAY23 ", limit);
     }},

    {"TheCallEndsAtTheClassLimit",
     {"--clock-rate", "60"},
     log_on(0, "SHORT") + std::vector<Step>{{Act::see, 0, "Your time is up."},
                                            {Act::closed},
                                            {Act::view, 0, "logoff SHORT (time up)"},
                                            {Act::sigterm},
                                            {Act::exits, 0, "0"}},
     [](ServedBoard& board) {
         const AccountFields stored = board.stored("SHORT");
         // Two minutes of the call at the default 10 credits a minute.
         EXPECT_EQ(stored.credits, 5000 - 20);
         // The 100 seconds of earlier calls and the 120 of this one make at least 220; at least,
         // because the fast clock may run on between the limit and the end of the call.
         EXPECT_GE(stored.time_today, 100 + 120);
     }},

    {"TheNightComesAtItsTimeAndItsLetterIsReadWithM",
     {"--clock-rate", "30", "--time", "02:50:00", "--night-at", "03:00", "--charge-rate", "1"},
     log_on(0, "LOW") +
         std::vector<Step>{{Act::see, 0, "The system is running its nightly maintenance."},
                           {Act::view, 0, "the night: 7 accounts read, 1 letter sent"},
                           {Act::type, 0, "m"},
                           {Act::see, 0, "from Sysop: Your account is running low"},
                           {Act::see, 0, "Letter to read (1 to 1"},
                           {Act::type, 0, "1"},
                           {Act::see, 0, "CLOSING20"},
                           {Act::type, 0, ""},
                           {Act::see, 0, "Your choice: "},
                           {Act::type, 0, "g"},
                           {Act::see, 0, "Goodbye"},
                           {Act::closed}},
     [](ServedBoard& board) {
         const std::string& seen = board.seen(0);
         for (const char* part : {"OPENING17", "DAYS18", "CREDITS19", "CLOSING20"})
             EXPECT_NE(seen.find(part), std::string::npos) << part << "\n" << seen;
         // The day starts again with the night: for those off-line and for LOW, on-line through
         // it for ten minutes and more, who has used only what came after it.
         board.server().send_signal(SIGTERM);
         EXPECT_EQ(board.server().wait_for_exit(limit), 0);
         EXPECT_EQ(board.stored("DORA").time_today, 0);
         EXPECT_LT(board.stored("LOW").time_today, 600);
     }},

    // The view names the first twenty of each list and counts them all.
    {"ACrowdedNightNamesTheFirstTwentyOfEachListAndCountsThemAll",
     {"--clock-rate", "30", "--time", "02:59:50", "--night-at", "03:00", "--json"},
     {{Act::view, 0, "\"accounts_read\""}, {Act::sigterm}, {Act::exits, 0, "0"}},
     [](ServedBoard& board) {
         // Not const: a field the event lacks reads as null.
         nlohmann::json night = board.json_event_with("night", "accounts_read");
         // 7 callers of the scripts, 24 DUE, 22 HELD and 21 KEY: 74 accounts.
         EXPECT_EQ(night["accounts_read"], 7 + crowd_letters - 1 + crowd_held_back + crowd_exempt);
         EXPECT_EQ(night["letters_sent"], crowd_letters);
         EXPECT_EQ(night["held_back_count"], crowd_held_back);
         EXPECT_EQ(night["exempt_count"], crowd_exempt);
         // Each letter sent adds one ledger entry, and the 22 entries put in beforehand stay, so
         // none is counted as removed.
         EXPECT_EQ(night["ledger_added"], crowd_letters);
         EXPECT_EQ(night["ledger_removed"], 0);
         EXPECT_EQ(night["refused"], 0);

         const std::vector<StoredLetter> stored = board.stored_letters();
         ASSERT_EQ(stored.size(), size_t{crowd_letters});
         nlohmann::json first_letters = nlohmann::json::array();
         // The expected list is built from the mail store itself, in its order; each element has
         // to equal the view's whole object, so a further field in the view would fail the
         // comparison.
         for (size_t i = 0; i < 20; ++i)
             first_letters.push_back({{"to", stored[i].addressee}, {"topic", stored[i].topic}});
         EXPECT_EQ(night["letters"], first_letters);

         // Names HELD01 to HELD20 only, though the count above is 22; likewise KEY01 to KEY20 of
         // 21.
         EXPECT_EQ(night["held_back"], nlohmann::json(numbered("HELD", 20)));
         EXPECT_EQ(night["exempt"], nlohmann::json(numbered("KEY", 20)));
     },
     put_crowded_night},

    // The server is killed once it has said the caller is off: what is stored is what the
    // hang-up wrote back.
    {"ACallerWhoHangsUpHasTheirTimeAndCreditsWrittenBack",
     {"--clock-rate", "60", "--json"},
     log_on(0, "DORA") + std::vector<Step>{{Act::see, 0, "TODAY23 "},
                                           {Act::see, 0, "TODAY23 "},
                                           {Act::hang_up},
                                           {Act::view, 0, "\"event\":\"logoff\""},
                                           {Act::sigkill},
                                           {Act::exits, 0, std::to_string(128 + SIGKILL)}},
     [](ServedBoard& board) {
         const nlohmann::json logoff = board.json_event("logoff", "DORA");
         EXPECT_EQ(logoff["why"], "hung up");
         const int64_t seconds = logoff["seconds"];
         const int64_t charged = logoff["credits_charged"];
         EXPECT_GE(seconds, 60);
         // Only whole minutes are charged, 10 credits each: 119 seconds cost 10 and 120 cost 20,
         // as the division drops the rest.
         EXPECT_EQ(charged, 10 * (seconds / 60));
         const AccountFields stored = board.stored("DORA");
         const AccountFields initial = board.initial("DORA");
         // The account is held against the figures of the logoff event, so the view and the file
         // must agree to the credit and the second. With 90 seconds, 5000 becomes 4990 and 35400
         // becomes 35490.
         EXPECT_EQ(stored.credits, initial.credits - charged);
         EXPECT_EQ(stored.time_today, initial.time_today + seconds);
     }},

    // The write-back meets a locked accounts.dat: what DORA used waits, and is stored at the
    // first try once the lock has gone.
    {"WhatACallerUsedWaitsThroughALockedAccountFile",
     {"--clock-rate", "60", "--json"},
     log_on(0, "DORA") + std::vector<Step>{{Act::see, 0, "TODAY23 "},
                                           {Act::see, 0, "TODAY23 "},
                                           {Act::lock},
                                           {Act::hang_up},
                                           {Act::view, 0, "\"event\":\"write-back failed\""},
                                           {Act::view, 0, "\"event\":\"logoff\""},
                                           {Act::unlock},
                                           {Act::view, 0, "\"event\":\"write-back\""},
                                           {Act::sigkill},
                                           {Act::exits, 0, std::to_string(128 + SIGKILL)}},
     [](ServedBoard& board) {
         // The logoff event comes while the file is still locked, so its figures are the ones that
         // had to wait.
         const nlohmann::json logoff = board.json_event("logoff", "DORA");
         const int64_t seconds = logoff["seconds"];
         const int64_t charged = logoff["credits_charged"];
         EXPECT_GE(seconds, 60);
         const nlohmann::json failed = board.json_event("write-back failed", "DORA");
         // The error names the file, which ties the failed write to the lock the script took, not
         // to some other fault.
         EXPECT_NE(failed["error"].get<std::string>().find("accounts.dat is locked"),
                   std::string::npos)
             << failed.dump();
         const AccountFields stored = board.stored("DORA");
         // An exact match: a write-back done twice would take the charge off twice, and one lost
         // would leave the initial 5000 credits.
         EXPECT_EQ(stored.credits, board.initial("DORA").credits - charged);
         EXPECT_EQ(stored.time_today, board.initial("DORA").time_today + seconds);
     }},

    {"ACallerWithoutAKeyIsLoggedOffWhenIdle",
     {"--clock-rate", "60", "--idle-minutes", "2"},
     log_on(0, "ALICE") + std::vector<Step>{{Act::see, 0, "No key for 2 minutes"},
                                            {Act::closed},
                                            {Act::view, 0, "logoff ALICE (idle)"}}},

    {"TwoCallersAtOnceSeeOnlyTheirOwnWarnings",
     {},
     log_on(0, "LOW") + log_on(1, "ALICE") +
         std::vector<Step>{{Act::type, 1, "w"},
                           {Act::see, 1, "line 1  LOW"},
                           {Act::see, 1, "line 2  ALICE"},
                           {Act::see, 1, "Your choice: "},
                           {Act::type, 1, "a"},
                           {Act::see, 1, "Your account, ALICE (Alice[2J Archer)"},
                           {Act::see, 1, "Your choice: "},
                           {Act::type, 0, "g"},
                           {Act::see, 0, "Goodbye"},
                           {Act::closed, 0},
                           {Act::view, 0, "logoff LOW (goodbye)"}},
     [](ServedBoard& board) {
         EXPECT_NE(board.seen(0).find("CREDITS22 for LOW"), std::string::npos);
         EXPECT_EQ(board.seen(1).find("for LOW"), std::string::npos) << board.seen(1);
         EXPECT_EQ(board.seen(1).find("\x1b"), std::string::npos) << board.seen(1);
     }},

    // The 80th key of a line rings the bell and is not taken; the line is the 79 before it.
    {"ALineHoldsSeventyNineCharactersAndMoreRingsTheBell",
     {},
     log_on(0, "ALICE") + std::vector<Step>{{Act::type_raw, 0, std::string(79, 'w') + "ww"},
                                            {Act::see, 0, std::string(79, 'w') + "\a\a"},
                                            {Act::type_raw, 0, "\x7f\x7f\r\n"},
                                            {Act::see, 0, "Please choose"},
                                            {Act::type_raw, 0, "\x7f\x7f\x7fw\r\n"},
                                            {Act::see, 0, "line 1  ALICE"}}},

    {"AFloodOfInputIsCutOff",
     {},
     log_on(0, "ALICE") + std::vector<Step>{{Act::type_raw, 0, std::string(64 * 1024, 'z')},
                                            {Act::see, 0, "Too much input: the line is closed."},
                                            {Act::closed},
                                            {Act::view, 0, "the line is cut off: more input than"},
                                            {Act::view, 0, "logoff ALICE (cut off)"}}},

    // A paste as long as the burst a caller may send at once is taken whole: the line keeps its
    // 79 characters and rings for the rest, and the caller stays on.
    {"APasteOfAWholeBurstIsTaken",
     {},
     log_on(0, "ALICE") +
         std::vector<Step>{
             {Act::type_raw, 0, std::string(server::input_burst_bytes - 2, 'w') + "\r\n"},
             {Act::see, 0, std::string(79, 'w') + "\a"},
             {Act::see, 0, "Please choose"},
             {Act::type, 0, "w"},
             {Act::see, 0, "line 1  ALICE"}},
     no_line_cut_off},

    // A subnegotiation of an option the board takes no part in, carrying the option and as many
    // bytes as make the limit, passes; one byte more cuts the line off.
    {"ASubnegotiationOfTheLimitPassesAndTheCallerLogsOn",
     {},
     {{Act::call},
      {Act::see, 0, "User-id: "},
      {Act::type_raw, 0,
       std::string("\xff\xfa\x99")
           .append(server::max_subnegotiation_bytes - 1, 'q')
           .append("\xff\xf0")},
      {Act::type, 0, "ALICE"},
      {Act::see, 0, "Password: "},
      {Act::type, 0, "alice-secret"},
      {Act::see, 0, "Your choice: "},
      {Act::view, 0, "logon ALICE from 127.0.0.1:"}},
     no_line_cut_off},

    {"ASubnegotiationOneByteOverTheLimitIsCutOff",
     {},
     {{Act::call},
      {Act::see, 0, "User-id: "},
      {Act::type_raw, 0,
       std::string("\xff\xfa\x99")
           .append(server::max_subnegotiation_bytes, 'q')
           .append("\xff\xf0")},
      {Act::closed},
      {Act::view, 0, "the line is cut off: a telnet subnegotiation longer than 1024 bytes"}}},

    {"AnEndlessSubnegotiationIsCutOff",
     {},
     {{Act::call},
      {Act::see, 0, "User-id: "},
      {Act::type_raw, 0, std::string("\xff\xfa\x18").append(2000, 'q')},
      {Act::closed},
      {Act::view, 0, "the line is cut off: a telnet subnegotiation longer than 1024 bytes"}}},

    {"GoingDownTellsEveryCallerLogsThemOffAndEndsWithZero",
     {},
     log_on(0, "ALICE") + std::vector<Step>{{Act::call, 1},
                                            {Act::see, 1, "User-id: "},
                                            {Act::sigterm},
                                            {Act::see, 0, "The system is going down."},
                                            {Act::closed, 0},
                                            {Act::see, 1, "The system is going down."},
                                            {Act::closed, 1},
                                            {Act::exits, 0, "0"}},
     [](ServedBoard& board) {
         board.server().wait_for_line("SIGTERM: the system is going down", limit);
         board.server().wait_for_line("logoff ALICE (the system is going down)", limit);
         board.server().wait_for_line("the module is shut down", limit);
         EXPECT_EQ(board.server().errors(), "");
     }},
};

// A failing case is named by its script, not shown byte by byte.
void PrintTo(const ScriptedCall& script, std::ostream* out) {
    *out << script.name;
}

class ScriptedCallTest : public ::testing::TestWithParam<ScriptedCall> {};

TEST_P(ScriptedCallTest, GoesAsScripted) {
    const ScriptedCall& script = GetParam();
    // Built for this test alone, with the server started in the constructor and everything taken
    // down again when the test returns.
    ServedBoard board(script);
    for (size_t i = 0; i < script.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1) + ": \"" + script.steps[i].text + "\"");
        try {
            board.run(script.steps[i]);
        } catch (const std::exception& error) {
            // FAIL returns from the test, so after a thrown step neither the later steps nor check
            // run: they would wait for a server or caller that has gone astray.
            FAIL() << error.what();
        }
    }
    // Runs even when an EXPECT failed in a step. An ASSERT inside check leaves only check, which
    // is the last thing done here anyway.
    if (script.check)
        script.check(board);
}

INSTANTIATE_TEST_SUITE_P(Calls, ScriptedCallTest, ::testing::ValuesIn(scripted_calls),
                         [](const ::testing::TestParamInfo<ScriptedCall>& info) {
                             // The name becomes part of the test's name, for which GoogleTest
                             // takes only letters, digits and underscores and no name twice in the
                             // suite.
                             return info.param.name;
                         });

}  // namespace
}  // namespace zantok::testing

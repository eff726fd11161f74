// The running board: the module on the embedded host, its channels and the callers on them, the
// host clock's every second, the night, and going down.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "runtime/bbs_lock.h"
#include "runtime/channels.h"
#include "runtime/mail_store.h"
#include "runtime/module_session.h"
#include "server/call_accounting.h"
#include "server/clock_driver.h"
#include "server/host_texts.h"
#include "server/logon_lines.h"
#include "server/new_day_run.h"
#include "server/night_process.h"
#include "server/password_checker.h"
#include "server/serve_options.h"
#include "server/sysop_view.h"
#include "server/usage_write_back.h"

namespace zantok::server {

class Session;

// Why a caller's call ended: the words of the sysop's view.
enum class CallEnd { goodbye, time_up, credits_out, idle, hung_up, going_down, cut_off };
const char* call_end_words(CallEnd end);

// Own names of a host text with their values: {"COUNT", "3"}. Values from stored records must
// already be made safe (for_caller).
using TextNames = std::vector<std::pair<std::string, std::string>>;

// Everything here runs on the loop's thread; so does every call into the module.
class Board {
  public:
    // Reads the host's texts, loads the module and starts it (once), and makes the channels.
    // A HostError saying why when the board cannot run.
    Board(asio::io_context& loop, const ServeOptions& options, SysopView& view);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Starts the host clock, and runs the night now when its time has passed today without it.
    void start();
    // The end of a piece of the board's work (whatever one event of the loop did): what it read
    // holds no lock of the BBS's files any longer, so that a sysop's write waits for no caller.
    void end_piece_of_work();
    // Going down: each caller is told, logged off (the module's logoff check and the write-back)
    // and let go; then the module's shutdown routine runs and the clock stops. done is called
    // once every line is closed (or the grace time is over). Errors that would lose what callers
    // used are kept in failures().
    void go_down(std::function<void()> done);
    const std::vector<std::string>& failures() const { return failures_; }

    // --- Channels --------------------------------------------------------------------------------
    // The lowest channel without a caller; nothing when every channel has one.
    std::optional<int16_t> free_channel() const;
    // Gives the channel to a new caller at the logon prompts (state 1). place: the line's place
    // at the logon prompts, given back once the caller is on-line or the line closes (none for a
    // caller the SSH door let in, whose place the door gave back).
    void seat(int16_t channel, const std::shared_ptr<Session>& session,
              std::optional<LogonLines::Place> place = std::nullopt);
    // The caller's line is closed: the channel is free again (state 0).
    void release_channel(int16_t channel);
    int16_t channel_count() const { return options_.channels; }

    // --- Logon and logoff ------------------------------------------------------------------------
    // no_time_left and no_credits_left: the caller was put on-line and the module's logon check
    // ran, but the call cannot go on; the dialogue tells the caller why and ends the call.
    // busy: another program keeps readers out of the accounts; nothing was done, and the logon
    // may be tried again in a moment.
    enum class Logon { on_line, already_on_line, refused, no_time_left, no_credits_left, busy };
    // Puts user_id on-line on the channel (state 4), calls the module's logon routine with
    // current_channel set and sends what it shows.
    Logon log_on(int16_t channel, const std::string& user_id);
    // Logging off (state 2): the module's logoff routine, its output sent while the line is
    // there, then what the caller used written back. The channel stays taken until its line
    // closes.
    void log_off(int16_t channel, CallEnd why);
    bool on_line(int16_t channel) const;
    // The on-line caller's user-id as the account spells it ("" when none).
    std::string user_on(int16_t channel) const;
    // Writes back what the caller used so far (the account screen shows what is stored).
    void store_usage(int16_t channel);
    // The same for every caller on-line, in one transaction.
    void store_everyones_usage();
    // Whether the module may read the accounts now: false when another process keeps readers
    // out of accounts.dat or bbsclas.dat past the loop's short wait (what needs the module is
    // tried again later, or done without it).
    bool accounts_readable();
    // A key from the caller: the idle time starts again.
    void key_from(int16_t channel);
    // While the caller has typed part of a line, the module passes the channel over.
    void set_mid_line(int16_t channel, bool mid_line);

    // --- What callers see ------------------------------------------------------------------------
    // A host text with its names filled for the caller on the channel: the own names given, then
    // {BOARD} (board_name), {LINE} (the caller's line, numbered from 1 where the channels count
    // from 0) and {LINES}, then, for a caller on-line, the module's variables.
    std::string text(HostText which, std::optional<int16_t> channel, const TextNames& names = {});
    // Each on-line caller's channel, user-id (made safe) and minutes on this call, by channel.
    struct OnLineCaller {
        int16_t channel;
        std::string user_id;
        int64_t minutes;
    };
    std::vector<OnLineCaller> callers_on_line() const;
    // The letters addressed to the on-line caller, newest first; nothing when the mail store
    // cannot be read now (another program holds it, or it failed: the view says which).
    std::optional<std::vector<StoredLetter>> letters_for(int16_t channel);

    // Stores the on-line caller's comment as a letter from the caller's user-id to the board's
    // sysop, for `zantok mail --to` the sysop's name. False when it cannot be stored now (another
    // program holds the mail store, or it failed: the view says which); nothing is kept then.
    bool store_comment(int16_t channel, const std::string& body, int lines);

    PasswordChecker& passwords() { return passwords_; }
    // The lines of each address at the logon prompts, over both doors.
    LogonLines& logon_lines() { return logon_lines_; }
    // A call from address that found its address's lines at the logon prompts all taken: the
    // sysop is told. door: "telnet" or "ssh".
    void report_too_many_from(const std::string& address, const char* door);
    // The host clock's text, for the sysop's view.
    std::string now_text();
    void report(std::optional<int16_t> channel, const std::string& event, const std::string& words,
                const nlohmann::json& fields = nlohmann::json::object());
    // An entry of the audit trail; a failure is reported, not passed on.
    void audit(const std::string& summary, const std::string& detail);
    int idle_minutes() const { return options_.idle_minutes; }

  private:
    struct Caller {
        std::shared_ptr<Session> session;
        bool on_line = false;
        std::string user_id;
        int64_t seconds_on_call = 0;
        int64_t idle_since = 0;  // host seconds
        bool told_idle = false;  // told the line closes in a minute, with no key since
        int64_t called_at = 0;   // host seconds: the logon deadline runs from here
        // The live credits and time_today when what the caller used was last stored.
        int32_t stored_credits = 0;
        int32_t stored_time_today = 0;
        std::optional<LogonLines::Place> at_logon_prompts;
    };

    Runtime& runtime() { return module_.runtime(); }
    Caller& caller(int16_t channel) { return callers_[static_cast<size_t>(channel)]; }
    const Caller& caller(int16_t channel) const { return callers_[static_cast<size_t>(channel)]; }
    void delivered(int16_t channel, const Delivery& delivery);
    // What the caller used since it was last stored, counted as stored from now on.
    Usage take_usage(int16_t channel);
    void write_back(const std::string& user_id, const Usage& used);
    void host_second();
    void end_calls_at_their_limits();
    // At start and each host minute: the night of today's date, and its new day, once each when
    // their time has passed, tried again after a failure.
    void consider_the_night();
    void begin_night(const NightMoment& moment, bool at_its_time);
    void night_done(const std::string& date);
    // The moment a night or new day owed since owed runs at when it runs now.
    NightMoment moment_of_owed(const NightMoment& owed);
    void night_ended(const NightMoment& moment, NightProcess::Outcome outcome);
    void begin_new_day(const NightMoment& moment);
    void new_day_ended(const NightMoment& moment, NewDayRun::Outcome outcome);
    // The nights before today's that did not run, as a sentence; empty when none.
    std::string missed_nights(const std::string& today);
    void finish_going_down_when_all_closed();
    void set_state(int16_t channel, int16_t state);
    // Runs a routine of the module; when the module fails, the board goes on without it.
    void run_module(const char* what, const std::function<void()>& routine);

    asio::io_context& loop_;
    ServeOptions options_;
    SysopView& view_;
    HostTexts texts_;
    // The BBS's lock is the board's while the module starts (its start-up writes the audit trail)
    // and around each night; in between, the sysop's commands may work on the BBS.
    std::optional<BbsLock> starting_;
    ModuleSession module_;
    PasswordChecker passwords_;
    // Before callers_, whose places it counts.
    LogonLines logon_lines_;
    UsageWriteBack usage_;
    HostClockDriver clock_;
    std::vector<Caller> callers_;
    std::vector<std::string> failures_;
    bool going_down_ = false;
    // The night of a date, and its new day: the date last found done, and the host second from
    // which a failed one may be tried again.
    std::optional<NightMoment> night_owed_;
    std::optional<NightMoment> day_owed_;
    std::string night_done_date_;
    std::string night_failed_date_;
    int64_t night_retry_at_ = 0;
    std::string day_done_date_;
    int64_t day_retry_at_ = 0;
    std::unique_ptr<NightProcess> night_;
    std::unique_ptr<NewDayRun> new_day_;
    // Told once: the module's variables could not be filled for a locked file.
    bool told_variables_locked_ = false;
    std::function<void()> gone_down_;
    std::unique_ptr<asio::steady_timer> grace_;
    int64_t seconds_since_retry_ = 0;
    // The addresses whose calls were turned away for too many lines at the logon prompts this
    // host minute, each with the calls turned away since the sysop was told: told once a minute
    // at most, so that a flood of calls is no flood of the view.
    std::map<std::string, int64_t> turned_away_;
    void tell_calls_turned_away();
};

}  // namespace zantok::server

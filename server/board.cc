// The running board: the module on the embedded host, its channels and the callers on them, the
// host clock's every second, the night, and going down.
#include "server/board.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>
#include <utility>

#include "runtime/audit_trail.h"
#include "runtime/bbs_lock.h"
#include "runtime/braced_names.h"
#include "runtime/credentials.h"
#include "runtime/host_clock.h"
#include "runtime/kept_nights.h"
#include "runtime/module_registry.h"
#include "runtime/private_files.h"
#include "runtime/records.h"
#include "server/dialogue.h"
#include "server/logon_limits.h"
#include "server/new_day.h"
#include "server/night_sample.h"
#include "server/safe_text.h"
#include "server/serve_limits.h"
#include "server/session.h"
#include "server/ssh_host_key.h"
#include "server/ssh_key_file.h"
#include "sysop/night_report.h"
#include "sysop/night_summary.h"

namespace zantok::server {

namespace {

// The module's runtime gets loop_busy_timeout for a busy database, while the new day's run,
// started in begin_new_day, is given off_loop_busy_timeout instead.
RuntimeOptions runtime_options(const ServeOptions& options) {
    RuntimeOptions runtime;
    runtime.directory = options.directory;
    runtime.date = options.date;
    runtime.time = options.time;
    runtime.charge_rate = options.charge_rate;
    runtime.busy_timeout = loop_busy_timeout;
    return runtime;
}

// Takes off every line end at the back, in any mix: "a\r\n\r\n" becomes "a". Line ends inside the
// text stay.
std::string without_final_line_ends(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// For 125 seconds and one credit this gives "125 s on-line, 1 credit charged". The credits are
// negative when the account gained more during the call than it was charged.
std::string minutes_and_credits(const Usage& used) {
    return std::to_string(used.seconds) + " s on-line, " + std::to_string(used.credits) +
           (used.credits == 1 ? " credit" : " credits") + " charged";
}

// A board restarted while its night runs (the night's process goes on when the board goes down)
// waits for it, as the night takes a few seconds; any other writer's lock is as a command meets it.
BbsLock lock_waiting_for_a_night(const std::filesystem::path& directory) {
    // The steady clock keeps the limit right when the system's time is changed. At least one try
    // is made; only BbsBusy is waited out, any other exception leaves at once, and after the limit
    // the last BbsBusy goes to the caller.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(start_waits_seconds);
    for (;;) {
        try {
            return lock_bbs_for_writing(directory);
        } catch (const BbsBusy& busy) {
            if (std::chrono::steady_clock::now() >= until)
                throw;
            std::this_thread::sleep_for(start_lock_poll);
        }
    }
}

// The board trusts the passwords, the callers' keys and its own host key in its directory only
// if no one but its user could have put them there: checked first, before anything of the board
// is read.
HostTexts texts_of_a_private_board(const std::filesystem::path& directory) {
    // The directory comes before the files in it, because whoever can write to a directory can
    // replace its files whatever their own permissions say.
    require_owned_and_not_writable_by_others(directory);
    for (const char* secret :
         {Credentials::file_name, SshKeyFile::file_name, ssh_host_key_file_name})
        require_owned_and_not_writable_by_others(directory / secret);
    return HostTexts::read(directory);
}

}  // namespace

const char* call_end_words(CallEnd end) {
    switch (end) {
        case CallEnd::goodbye:
            return "goodbye";
        case CallEnd::time_up:
            return "time up";
        case CallEnd::credits_out:
            return "credits out";
        case CallEnd::idle:
            return "idle";
        case CallEnd::hung_up:
            return "hung up";
        case CallEnd::going_down:
            return "the system is going down";
        case CallEnd::cut_off:
            return "cut off";
    }
    // Reached only with a value that none of the cases names.
    return "ended";
}

// Members are initialised in the order the class declares them, not the order written here. The
// check inside texts_ has to come before the members that open files of the board, and starting_
// has to hold the lock before the module starts, since the module is told to leave locking to its
// owner. The clock's callback uses this, but the clock does not run until start is called.
Board::Board(asio::io_context& loop, const ServeOptions& options, SysopView& view)
    : loop_(loop),
      options_(options),
      view_(view),
      texts_(texts_of_a_private_board(options.directory)),
      starting_(lock_waiting_for_a_night(options.directory)),
      module_(runtime_options(options), options.module_library, SessionLock::left_to_owner),
      passwords_(loop, options.directory),
      logon_lines_(options.logons_per_address),
      usage_(module_.runtime()),
      clock_(loop, options.clock_rate, [this] { host_second(); }) {
    // One entry for each channel, with the channel number as its index. The vector is not resized
    // again, so a reference from caller(channel) stays good while other channels come and go;
    // seating and releasing only overwrite the entry.
    callers_.resize(static_cast<size_t>(options_.channels));
    // Once each spell: a user-id or an address whose failed logons have its checks wait.
    passwords_.on_hold_off([this](const LogonHoldOff& held) {
        report(std::nullopt, "held off", hold_off_words(held),
               {{"held", logon_side_words(held.side)},
                {"who", held.who},
                {"failures", held.failures},
                {"wait_seconds", held.wait.count()}});
        audit("Logons held off", hold_off_words(held));
    });
    module_.start();
    // The write lock covers the module's start alone. Kept for the board's whole life, it would
    // keep out the process that begin_night starts, and that night could not be run.
    starting_.reset();
    Channels& channels = runtime().channels();
    channels.set_channel_count(options_.channels);
    channels.set_value_filter([](std::string_view value) { return for_caller(value); });
    channels.set_delivery_sink(
        [this](int16_t channel, const Delivery& delivery) { delivered(channel, delivery); });
}

Board::~Board() {
    // The sink captures this, and the channels belong to the module, which is destroyed only after
    // this body has run. Taking the sink out first keeps a late warning from calling into a board
    // that is half gone.
    runtime().channels().set_delivery_sink({});
}

// The night is considered at once and not first at the next full minute. With the night at 03:00,
// a board started at 09:15:20 sees immediately that today's is owed.
void Board::start() {
    clock_.start();
    consider_the_night();
}

void Board::end_piece_of_work() {
    runtime().store().end_reads();
}

// False has two causes: the lock cannot be had, which the callers report in their own words, or
// the store threw, which is reported here. log_on, log_off and text all ask this before they need
// the accounts, so that they can put off or skip the work.
bool Board::accounts_readable() {
    KeyedStore& store = runtime().store();
    try {
        return store.lock_for_reading({store.account_database(), store.class_database()});
    } catch (const std::exception& error) {
        report(std::nullopt, "error", std::string("the accounts cannot be read: ") + error.what(),
               {{"error", error.what()}});
        return false;
    }
}

// --- Channels --------------------------------------------------------------------------------

std::optional<int16_t> Board::free_channel() const {
    // The lowest channel without a session. A caller who is logged off but whose line is still
    // closing keeps the channel taken, since only release_channel drops the session.
    for (size_t i = 0; i < callers_.size(); ++i)
        if (!callers_[i].session)
            return static_cast<int16_t>(i);
    return std::nullopt;
}

void Board::seat(int16_t channel, const std::shared_ptr<Session>& session,
                 std::optional<LogonLines::Place> place) {
    Caller& seated = caller(channel);
    // A fresh Caller, so that nothing of the last call on this channel is left, neither its idle
    // warning nor its stored amounts. The two times start equal and then part: key_from moves
    // idle_since, while called_at stays put for the logon deadline.
    seated = Caller{};
    seated.session = session;
    seated.at_logon_prompts = std::move(place);
    seated.idle_since = runtime().clock().seconds();
    seated.called_at = seated.idle_since;
    set_state(channel, channel_logging_on);
}

// Must run once the line has closed, whatever ended the call. Logoff comes first because it needs
// the user-id and the account, which the next step clears; a call the dialogue has already logged
// off is not logged off twice. When the board is going down, this may have been the last line it
// waits for.
void Board::release_channel(int16_t channel) {
    if (caller(channel).on_line)
        log_off(channel, CallEnd::hung_up);
    caller(channel) = Caller{};
    set_state(channel, channel_free);
    runtime().channels().set_injection_status(channel, 0);
    if (going_down_)
        finish_going_down_when_all_closed();
}

void Board::finish_going_down_when_all_closed() {
    // An empty gone_down_ means that the board is not going down or that the callback has already
    // run. A session still seated keeps it waiting for a later release_channel or for the grace
    // timer.
    if (!gone_down_ || std::any_of(callers_.begin(), callers_.end(), [](const Caller& each) {
            return static_cast<bool>(each.session);
        }))
        return;
    if (grace_)
        grace_->cancel();
    // The callback is taken out before it is called, so it runs once even if it leads back here or
    // the grace timer's handler follows.
    std::exchange(gone_down_, {})();
}

void Board::set_state(int16_t channel, int16_t state) {
    write_i16(runtime().channels().channel_record(channel), channel_layout::channel_state.offset,
              state);
}

// --- Logon and logoff --------------------------------------------------------------------------

Board::Logon Board::log_on(int16_t channel, const std::string& user_id) {
    Runtime& host = runtime();
    // One user-id can be on-line on one channel only. The host's own comparison decides which ids
    // are the same, and callers still at the logon prompts do not count.
    for (const Caller& other : callers_)
        if (other.on_line && host.texts_equal(other.user_id.c_str(), user_id.c_str()) == 1)
            return Logon::already_on_line;
    Channels& channels = host.channels();
    // Busy differs from refused: nothing has been changed yet and the lock of the other program
    // will pass, so the same logon can be tried again.
    if (!accounts_readable()) {
        report(channel, "logon waits",
               "the host cannot put \"" + user_id +
                   "\" on-line yet: another program keeps readers out of the accounts",
               {{"user", user_id}});
        return Logon::busy;
    }
    try {
        channels.put_online(user_id, {.state = channel_online, .channel = channel});
    } catch (const std::exception& error) {
        report(channel, "logon refused",
               std::string("the host cannot put \"") + user_id + "\" on-line: " + error.what(),
               {{"user", user_id}, {"error", error.what()}});
        // put_online was given channel_online as the state, so the state is set back whatever it
        // had reached before it threw.
        set_state(channel, channel_logging_on);
        return Logon::refused;
    }
    Caller& on = caller(channel);
    on.on_line = true;
    // Gives up the caller's place among the lines at the logon prompts, so another call from the
    // same address can have it. The user-id is then read back from the channels and not from the
    // argument, so what is stored later goes under the id they hold.
    on.at_logon_prompts.reset();
    on.user_id = channels.user_on(channel);
    on.seconds_on_call = 0;
    // While the new day's transaction runs, the stored time today is the day's that is over.
    if (new_day_)
        write_i32(channels.account_record(channel), account_layout::time_today.offset, 0);
    // These two are the base from which take_usage reckons. They are read before the logon routine
    // runs, so that credits it charges count as used in this call, and after the time today has
    // been set to 0 for a new day.
    const uint8_t* account = channels.account_record(channel);
    on.stored_credits = read_i32(account, account_layout::credits.offset);
    on.stored_time_today = read_i32(account, account_layout::time_today.offset);
    report(channel, "logon",
           "logon " + on.user_id + " from " + (on.session ? on.session->address() : "?"),
           {{"user", on.user_id}, {"address", on.session ? on.session->address() : ""}});

    const ModuleRecord* record = host.registry().module_record();
    if (record != nullptr && record->slot1_logon != nullptr) {
        // The module's routines take no argument: current_channel tells them whose call it is, and
        // so it is set before each of them. If the routine stops the module, run_module reports it
        // and the logon goes on.
        host.variables().current_channel = channel;
        run_module("logon routine", [&] { record->slot1_logon(); });
    }
    // After the logon check, which may have warned of what comes next: a caller who can use
    // nothing of the call hears why, and the dialogue ends it.
    if (limit_reached(channels.channel_record(channel), account, channels.class_record(channel)) !=
        TimeLimit::none)
        return Logon::no_time_left;
    // As with the time limit above, the caller is already on-line when this returns. The call
    // still has to go through log_off, which takes the channel offline again.
    if (credits_run_out(account, options_.charge_rate))
        return Logon::no_credits_left;
    return Logon::on_line;
}

void Board::log_off(int16_t channel, CallEnd why) {
    Caller& leaving = caller(channel);
    if (!leaving.on_line)
        return;
    Runtime& host = runtime();
    set_state(channel, channel_logging_off);
    // Stored first: the logoff check reads the account as the call has left it, and a board
    // killed after the view says the caller is off has lost nothing of the call.
    const Usage used = take_usage(channel);
    // Copies, because the user-id is cleared further down while the event at the end still names
    // the caller.
    const std::string user_id = leaving.user_id;
    const int64_t seconds = leaving.seconds_on_call;
    write_back(user_id, used);
    const ModuleRecord* record = host.registry().module_record();
    if (record != nullptr && record->slot5_logoff != nullptr) {
        if (accounts_readable()) {
            host.variables().current_channel = channel;
            run_module("logoff routine", [&] { record->slot5_logoff(); });
        } else {
            report(channel, "logoff check passed over",
                   "the logoff check of " + user_id +
                       " is passed over: another program keeps readers out of the accounts",
                   {{"user", user_id}});
        }
    }
    // Only after the logoff routine, which finds the caller still on-line. From here on a second
    // log_off for this channel returns at once, so release_channel can follow safely in order when
    // the line closes.
    leaving.on_line = false;
    leaving.user_id.clear();
    host.channels().take_offline(channel);
    // The channel stays logging off until its line has closed.
    set_state(channel, leaving.session ? channel_logging_off : channel_free);
    report(channel, "logoff",
           "logoff " + user_id + " (" + call_end_words(why) + ") after " + std::to_string(seconds) +
               " s",
           {{"user", user_id},
            {"why", call_end_words(why)},
            {"seconds", seconds},
            {"credits_charged", used.credits}});
}

bool Board::on_line(int16_t channel) const {
    return caller(channel).on_line;
}

std::string Board::user_on(int16_t channel) const {
    return caller(channel).user_id;
}

// What was used since the last call of this function, after which the base moves up. With 100
// credits and 600 s stored and 97 and 660 s in the account now, it gives 3 credits and 60 s; asked
// again at once, it gives zeros. The result must therefore be stored or held, as it cannot be had
// a second time. Subtracting in 64 bits keeps two extreme 32-bit values from overflowing.
Usage Board::take_usage(int16_t channel) {
    Caller& on = caller(channel);
    const uint8_t* account = runtime().channels().account_record(channel);
    const int32_t credits = read_i32(account, account_layout::credits.offset);
    const int32_t time_today = read_i32(account, account_layout::time_today.offset);
    Usage used{int64_t{on.stored_credits} - credits, int64_t{time_today} - on.stored_time_today};
    on.stored_credits = credits;
    on.stored_time_today = time_today;
    return used;
}

void Board::store_usage(int16_t channel) {
    if (on_line(channel))
        write_back(caller(channel).user_id, take_usage(channel));
}

void Board::store_everyones_usage() {
    // One transaction for them all: a commit each would keep every caller waiting for as many
    // syncs of the disk as there are callers.
    for (size_t i = 0; i < callers_.size(); ++i) {
        const auto channel = static_cast<int16_t>(i);
        if (on_line(channel))
            usage_.hold(caller(channel).user_id, take_usage(channel));
    }
    // While the new day's transaction runs, the amounts just held stay in usage_ until
    // new_day_ended tries them. Otherwise this one try also covers amounts left over from earlier
    // failures, even when no one is on-line.
    if (new_day_ || usage_.waiting().empty())
        return;
    if (std::optional<std::string> failure = usage_.retry())
        report(std::nullopt, "write-back failed",
               "what callers used cannot be stored in accounts.dat yet, and waits to be tried "
               "again: " +
                   *failure,
               {{"error", *failure}});
}

void Board::write_back(const std::string& user_id, const Usage& used) {
    // A call that used nothing costs no transaction. While something still waits it goes on to the
    // store all the same.
    if (used == Usage{} && usage_.waiting().empty())
        return;
    // The new day sets every stored time today to 0 in a transaction of its own: seconds written
    // before it ends would be forgotten with yesterday's.
    if (new_day_) {
        usage_.hold(user_id, used);
        return;
    }
    if (std::optional<std::string> failure = usage_.store(user_id, used))
        report(
            std::nullopt, "write-back failed",
            "what " + user_id + " used (" + minutes_and_credits(used) +
                ") cannot be stored in accounts.dat yet, and waits to be tried again: " + *failure,
            {{"user", user_id}, {"error", *failure}});
}

void Board::key_from(int16_t channel) {
    caller(channel).idle_since = runtime().clock().seconds();
    // Cleared with each key, so that a later quiet spell is warned of again.
    caller(channel).told_idle = false;
}

void Board::set_mid_line(int16_t channel, bool mid_line) {
    runtime().channels().set_injection_status(channel, mid_line ? status_mid_input : 0);
}

// --- What callers see ----------------------------------------------------------------------------

std::string Board::text(HostText which, std::optional<int16_t> channel, const TextNames& names) {
    const std::string& written = texts_[which];
    const OwnNames own = [&](std::string_view name) -> std::optional<std::string> {
        for (const auto& [own_name, value] : names)
            if (own_name == name)
                return value;
        if (name == "LINES")
            return std::to_string(options_.channels);
        if (name == "LINE" && channel)
            return std::to_string(*channel + 1);
        if (name == "BOARD")
            return texts_[HostText::board_name];
        return std::nullopt;
    };
    bool variables_unknown = false;
    // The module's own variables need a caller on-line, a running module and readable accounts.
    // Without any one of these, or when the module stops halfway, the text is filled by the plain
    // way at the end, so a caller gets a text in every case that returns.
    if (channel && on_line(*channel) && runtime().module_running()) {
        if (accounts_readable()) {
            told_variables_locked_ = false;
            try {
                return runtime().run_module_routine(
                    [&] { return runtime().channels().fill_variables(written, *channel, own); });
            } catch (const std::exception& error) {
                report(channel, "module stopped",
                       std::string("the module stopped in a text variable: ") + error.what(),
                       {{"error", error.what()}});
            }
        } else {
            // Told once for each spell in which the accounts are locked, not for each text shown;
            // the flag falls again as soon as a text finds them readable.
            if (!std::exchange(told_variables_locked_, true))
                report(channel, "error",
                       "another program keeps readers out of the accounts: texts are shown "
                       "without the module's variables until it lets go");
            variables_unknown = true;
        }
    }
    // Without the module: the own names, and the module's variables as "?" while the accounts
    // cannot be read.
    std::string held;
    const ModuleRegistry& registry = runtime().registry();
    return fill_braced_names(std::string_view(written),
                             [&](std::string_view name) -> std::optional<std::string_view> {
                                 // The view handed back points into held, which outlives this
                                 // lambda but is overwritten by the next own name. Returning a
                                 // view of value itself would leave it dangling.
                                 if (std::optional<std::string> value = own(name)) {
                                     held = std::move(*value);
                                     return std::string_view(held);
                                 }
                                 if (variables_unknown && registry.find_text_variable(name))
                                     return std::string_view("?");
                                 return std::nullopt;
                             });
}

std::vector<Board::OnLineCaller> Board::callers_on_line() const {
    std::vector<OnLineCaller> on;
    // Callers at the logon prompts are left out. User-ids go through for_caller since other
    // callers will see them, and minutes are whole ones: 119 seconds show as 1.
    for (size_t i = 0; i < callers_.size(); ++i)
        if (callers_[i].on_line)
            on.push_back({static_cast<int16_t>(i), for_caller(callers_[i].user_id),
                          callers_[i].seconds_on_call / 60});
    return on;
}

std::optional<std::vector<StoredLetter>> Board::letters_for(int16_t channel) {
    // An empty list and nullopt are different answers: no caller on-line or no letters gives the
    // list, while mail that cannot be read gives nullopt and an event. The letters are handed out
    // in the reverse of the order in which the mail gives them.
    if (!on_line(channel))
        return std::vector<StoredLetter>{};
    try {
        std::vector<StoredLetter> letters = runtime().mail().letters(caller(channel).user_id);
        std::reverse(letters.begin(), letters.end());
        return letters;
    } catch (const std::exception& error) {
        report(channel, "error", std::string("the caller's mail cannot be read: ") + error.what(),
               {{"error", error.what()}});
        return std::nullopt;
    }
}

bool Board::store_comment(int16_t channel, const std::string& body, int lines) {
    if (!on_line(channel))
        return false;
    Runtime& host = runtime();
    const std::string& user_id = caller(channel).user_id;
    const std::string& sysop = host.options().sysop_name;
    // The header starts as zeros, so any field not put below is 0 and not stray memory. The date
    // and time come from the host clock, which can differ from the system's.
    std::array<uint8_t, mail_header_layout::size> header{};
    put_field_text(header.data(), mail_header_layout::sender, user_id);
    put_field_text(header.data(), mail_header_layout::addressee, sysop);
    put_field_text(header.data(), mail_header_layout::topic, "Comment from " + user_id);
    write_u16(header.data(), mail_header_layout::date.offset, host.clock().today());
    write_u16(header.data(), mail_header_layout::time.offset, host.clock().now());
    // The dialogue learns only whether the letter was stored; why it was not goes to the view. The
    // number of lines is used for the event alone.
    try {
        const int64_t id = host.mail().submit(header.data(), body.c_str());
        report(channel, "comment",
               "a comment from " + user_id + " to " + sysop + " (" + std::to_string(lines) +
                   (lines == 1 ? " line" : " lines") + ") is stored as letter " +
                   std::to_string(id),
               {{"user", user_id}, {"to", sysop}, {"lines", lines}, {"letter", id}});
        return true;
    } catch (const std::exception& error) {
        report(channel, "error",
               "the comment from " + user_id + " cannot be stored: " + error.what(),
               {{"user", user_id}, {"error", error.what()}});
        return false;
    }
}

namespace {

// A warning of several lines as one line of the view: each line end a space.
std::string on_one_line(const std::string& text) {
    std::string line;
    // A run of line ends gives one space and those at either end give none: "\r\nTime
    // is\r\n\r\nshort\r\n" becomes "Time is short".
    for (char each : without_final_line_ends(text)) {
        if (each == '\r' || each == '\n') {
            if (!line.empty() && line.back() != ' ')
                line += ' ';
            continue;
        }
        line += each;
    }
    return line;
}

}  // namespace

void Board::delivered(int16_t channel, const Delivery& delivery) {
    // A shared pointer of its own keeps the session alive through between_lines, even if showing
    // the text should lead to the channel being released.
    std::shared_ptr<Session> session = caller(channel).session;
    const bool line_open = session && session->line_open();
    // The logoff check of a caller who hung up still runs: its warnings reach no one.
    const char* kind = !line_open                            ? "not shown"
                       : delivery.kind == DeliveryKind::sent ? "shown"
                                                             : "injected";
    report(channel, "warning",
           std::string(kind) + " to " + delivery.user_id +
               (line_open ? "" : ", whose line is closed") + ": " + on_one_line(delivery.text),
           {{"kind", kind}, {"user", delivery.user_id}, {"text", delivery.text}});
    if (line_open)
        session->between_lines(delivery.text);
}

std::string Board::now_text() {
    return runtime().clock().text();
}

void Board::report(std::optional<int16_t> channel, const std::string& event,
                   const std::string& words, const nlohmann::json& fields) {
    // Events carry the time of the host clock, so that they agree with the night and with the
    // dates on letters when the board runs on a set date or at another rate.
    view_.event(now_text(), channel, event, words, fields);
}

void Board::report_too_many_from(const std::string& address, const char* door) {
    // Without the port, calls from one host count together. The first is reported at once and the
    // rest are only counted, starting from 0: five calls before the next full minute give one
    // event now and one for "4 more calls" then. This keeps a host that calls again and again from
    // filling the view.
    const std::string host = PasswordChecker::address_without_port(address);
    const auto [at, first] = turned_away_.try_emplace(host, 0);
    if (!first) {
        ++at->second;
        return;
    }
    const size_t most = logon_lines_.most_per_address();
    report(std::nullopt, "too many from address",
           "a call from " + address + ": " + std::to_string(most) +
               (most == 1 ? " line" : " lines") +
               " from its address are at the logon prompts already; it is turned away",
           {{"address", address}, {"door", door}});
}

void Board::tell_calls_turned_away() {
    // A host turned away once has a count of 0 and has already been reported in full. Clearing the
    // map lets the next call from any host be reported at once again.
    for (const auto& [host, more] : turned_away_)
        if (more > 0)
            report(std::nullopt, "too many from address",
                   std::to_string(more) + " more " + (more == 1 ? "call" : "calls") + " from " +
                       host + " turned away: too many lines at the logon prompts",
                   {{"address", host}, {"calls", more}});
    turned_away_.clear();
}

void Board::audit(const std::string& summary, const std::string& detail) {
    // An entry that cannot be written becomes an event and does not stop the work that asked for
    // it.
    try {
        runtime().audit().write(summary, detail);
    } catch (const std::exception& error) {
        report(std::nullopt, "error",
               "the audit trail cannot take \"" + summary + "\": " + error.what(),
               {{"error", error.what()}});
    }
}

void Board::run_module(const char* what, const std::function<void()>& routine) {
    // Whether the module runs is asked each time, since any routine may have stopped it before. An
    // exception ends here as an event, so log_on and log_off carry on with the rest of their
    // steps.
    if (!runtime().module_running())
        return;
    try {
        runtime().run_module_routine(routine);
    } catch (const std::exception& error) {
        report(std::nullopt, "module stopped",
               std::string("the module stopped in its ") + what +
                   "; the board goes on without it: " + error.what(),
               {{"error", error.what()}});
    }
}

// --- The clock -------------------------------------------------------------------------------

void Board::host_second() {
    // The order within a second matters: the second is charged, calls that it brought to a limit
    // are ended, and only then does the clock move on and run what the module has scheduled. Work
    // that is due once a minute comes last, when the clock already shows the new minute.
    if (going_down_)
        return;
    Channels& channels = runtime().channels();
    for (size_t i = 0; i < callers_.size(); ++i) {
        Caller& each = callers_[i];
        if (!each.on_line)
            continue;
        const auto channel = static_cast<int16_t>(i);
        count_call_second(channels.channel_record(channel), channels.account_record(channel),
                          each.seconds_on_call, options_.charge_rate);
    }
    end_calls_at_their_limits();

    HostClock& clock = runtime().clock();
    try {
        clock.advance(1);
    } catch (const std::exception& error) {
        report(std::nullopt, "module stopped",
               std::string("the module stopped in a routine it scheduled; the board goes on "
                           "without it: ") +
                   error.what(),
               {{"error", error.what()}});
    }
    // The clock moves by one second at a time, so each minute passes through 0 exactly once.
    if (clock.time_of_day().seconds == 0) {
        consider_the_night();
        tell_calls_turned_away();
    }

    // Amounts that wait are tried again every 60 host seconds, not at the full minute. A failed
    // try says nothing here, because the failure was reported when the amounts were first held
    // back; only success is told. retry gives no value when it succeeds.
    if (++seconds_since_retry_ >= 60) {
        seconds_since_retry_ = 0;
        if (!new_day_ && !usage_.waiting().empty() && !usage_.retry())
            report(std::nullopt, "write-back", "what callers used is stored in accounts.dat now");
    }
}

// For each open line the first rule that applies ends the call and the rest are skipped: time,
// then credits, then the logon deadline, then idleness. A caller at the logon prompts has no
// account to judge, and so meets only the last two.
void Board::end_calls_at_their_limits() {
    Channels& channels = runtime().channels();
    const int64_t now = runtime().clock().seconds();
    for (size_t i = 0; i < callers_.size(); ++i) {
        std::shared_ptr<Session> session = callers_[i].session;
        if (!session || !session->line_open())
            continue;
        const auto channel = static_cast<int16_t>(i);
        if (callers_[i].on_line &&
            limit_reached(channels.channel_record(channel), channels.account_record(channel),
                          channels.class_record(channel)) != TimeLimit::none) {
            session->dialogue().end_call(CallEnd::time_up);
            continue;
        }
        if (callers_[i].on_line &&
            credits_run_out(channels.account_record(channel), options_.charge_rate)) {
            session->dialogue().end_call(CallEnd::credits_out);
            continue;
        }
        // Counted from the moment of the call and not from the last key, so that someone who keeps
        // typing at the prompts cannot hold the line for ever.
        if (!callers_[i].on_line && now - callers_[i].called_at >= logon_deadline_seconds) {
            session->dialogue().logon_too_long();
            continue;
        }
        const int64_t idle = now - callers_[i].idle_since;
        const int64_t cut_off_at = int64_t{options_.idle_minutes} * 60;
        if (idle >= cut_off_at) {
            session->dialogue().end_call(CallEnd::idle);
            continue;
        }
        // Warned once for each quiet spell. With idle_minutes at 5 and the warning 60 seconds
        // ahead, cut_off_at is 300: the warning comes at 240 seconds and names 4 minutes. Where
        // the whole idle time is no longer than the lead there is no warning, as it would be due
        // from the very first second.
        if (cut_off_at > idle_warning_seconds_before &&
            idle >= cut_off_at - idle_warning_seconds_before && !callers_[i].told_idle) {
            callers_[i].told_idle = true;
            const int64_t minutes = (cut_off_at - idle_warning_seconds_before) / 60;
            session->between_lines(
                text(HostText::idle_warning, channel, {{"MINUTES", std::to_string(minutes)}}));
            report(channel, "idle warning",
                   "no key for " + std::to_string(minutes) +
                       " minutes: the caller is told the line closes in a minute",
                   {{"minutes", minutes}});
        }
    }
}

namespace {

int minute_of_day(int hours, int minutes) {
    return hours * 60 + minutes;
}

std::string hours_and_minutes(int hours, int minutes) {
    // Five characters and the closing NUL fit for any hour and minute of a day.
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", hours, minutes);
    return text;
}

std::string date_of_day_number(int64_t day) {
    // Turns a day number back into a date, written with leading zeros so that such dates sort as
    // text in the order of the calendar.
    const CalendarDate date = HostClock::from_day_number(day);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
    return text;
}

}  // namespace

// Called at the start, at each full minute and when a night has ended. It first notes what is
// owed, then starts at most one piece of work; the night comes before the new day.
void Board::consider_the_night() {
    if (going_down_)
        return;
    HostClock& clock = runtime().clock();
    const TimeOfDay now = clock.time_of_day();
    // Once today's night time has passed, today's night and new day are owed; one owed from
    // before (a night that ran past midnight, or failed late) stays owed until it is done, or
    // until tonight's takes its place: a date's night runs once, never one for each date missed.
    if (minute_of_day(now.hours, now.minutes) >=
        minute_of_day(options_.night_hours, options_.night_minutes)) {
        // With the night at 03:00 the comparison is against minute 180: at 02:59 it is 179 and
        // nothing is owed, and from 03:00 until midnight it is. A date already done or already
        // noted is left alone, so looking again each minute adds nothing.
        const NightMoment moment = night_moment(runtime());
        if (night_done_date_ != moment.date && (!night_owed_ || night_owed_->date != moment.date))
            night_owed_ = moment;
        if (day_done_date_ != moment.date && (!day_owed_ || day_owed_->date != moment.date))
            day_owed_ = moment;
    }
    // Only one of the two runs at a time. What is owed has been noted above and is taken up on a
    // later call.
    if (night_ || new_day_)
        return;
    const int64_t seconds = clock.seconds();
    // A failed night that waits for its next try is passed over here, and so does not hold back
    // the new day below.
    if (night_owed_ && seconds >= night_retry_at_) {
        const NightMoment moment = moment_of_owed(*night_owed_);
        std::optional<std::string> ran_at;
        try {
            // The record on disk is asked because night_done_date_ is empty after a restart: a
            // board started again later the same day would otherwise run the night twice. If the
            // record cannot be read nothing is started, not even the new day, and what is owed
            // stays owed.
            ran_at = kept_night_time(runtime(), moment.date);
        } catch (const std::exception& error) {
            report(std::nullopt, "night failed",
                   std::string("the record of kept nights cannot be read, and is read again in a "
                               "minute: ") +
                       error.what(),
                   {{"error", error.what()}});
            return;
        }
        if (!ran_at) {
            // This decides only how the start is told: as the night at its own time, or as one
            // running late.
            const bool at_its_time =
                now.hours == options_.night_hours && now.minutes == options_.night_minutes &&
                moment.date == night_moment(runtime()).date && night_failed_date_ != moment.date;
            begin_night(moment, at_its_time);
            return;
        }
        // The night was kept by another process, so it is done for this board as well, and the new
        // day may follow in this same call.
        night_done(moment.date);
        report(std::nullopt, "night",
               "the night of " + moment.date + " already ran at " + *ran_at +
                   (night_failed_date_ == moment.date ? ", kept by another zantok meanwhile"
                                                      : "; it is not run again"),
               {{"date", moment.date}, {"ran_at", *ran_at}});
    }
    if (day_owed_ && seconds >= day_retry_at_)
        begin_new_day(moment_of_owed(*day_owed_));
}

NightMoment Board::moment_of_owed(const NightMoment& owed) {
    // Run now, as the clock says; once the date has moved on, the last moment of its own date,
    // so that a date's night never reads as one of the next.
    const NightMoment now = night_moment(runtime());
    // A night still owed from yesterday and run at 00:10 is given yesterday's date and 23:59:59.
    return now.date == owed.date ? now : NightMoment{owed.date, "23:59:59"};
}

void Board::night_done(const std::string& date) {
    // The date keeps consider_the_night from owing this night again. The owed one is cleared only
    // if it is of the same date: while a long night ran, the next date's may have taken its place,
    // and that one has yet to run.
    night_done_date_ = date;
    if (night_owed_ && night_owed_->date == date)
        night_owed_.reset();
}

std::string Board::missed_nights(const std::string& today) {
    std::optional<NightMoment> latest;
    try {
        latest = latest_kept_night(runtime());
    } catch (const std::exception&) {
        return "";  // what was missed is only told; the night runs all the same
    }
    // Nothing is told when no night was ever kept, as on a new board. The dates are compared as
    // text.
    if (!latest || latest->date >= today)
        return "";
    // The days strictly between the last kept night and today. Kept on the 10th and now the 14th
    // gives 11 to 13, three nights; kept yesterday, first lies after last and nothing was missed.
    const int64_t first = HostClock::day_number(HostClock::parse_date(latest->date)) + 1;
    const int64_t last = HostClock::day_number(HostClock::parse_date(today)) - 1;
    if (first > last)
        return "";
    const int64_t count = last - first + 1;
    std::string named;
    // Dates are joined by commas, with "and" before the last one only when the list reaches it. If
    // the limit were 5 and 8 nights were missed, five dates would be followed by "and 3 more".
    for (int64_t day = first; day <= last && day < first + most_missed_nights_named; ++day)
        named += (named.empty() ? "" : day == last ? " and " : ", ") + date_of_day_number(day);
    if (count > most_missed_nights_named)
        named += " and " + std::to_string(count - most_missed_nights_named) + " more";
    return (count == 1 ? "the night of " : "the nights of ") + named + " did not run" +
           "; only tonight's runs, so that no user is sent a letter for each night missed";
}

void Board::begin_night(const NightMoment& moment, bool at_its_time) {
    // A failure noted for the same date makes this a further try. The callers and the view have
    // then already heard of the maintenance and of the nights missed, so neither is told again.
    const bool retry = night_failed_date_ == moment.date;
    const std::string night_at = hours_and_minutes(options_.night_hours, options_.night_minutes);
    if (retry)
        report(std::nullopt, "night", "the night of " + moment.date + " is tried again",
               {{"date", moment.date}});
    else if (at_its_time)
        report(std::nullopt, "night", "the night begins", {{"date", moment.date}});
    else
        report(std::nullopt, "night",
               "the night of " + moment.date + " did not run at " + night_at + "; running it now",
               {{"date", moment.date}, {"night_at", night_at}});
    if (!retry) {
        if (const std::string missed = missed_nights(moment.date); !missed.empty())
            report(std::nullopt, "nights missed", missed, {{"date", moment.date}});
        for (const Caller& each : callers_)
            if (std::shared_ptr<Session> session = each.session; session && session->line_open())
                session->between_lines(texts_[HostText::nightly_maintenance]);
    }
    // The night judges the credits callers have now.
    store_everyones_usage();

    // The night runs in a process of its own, so the loop goes on serving callers meanwhile. Date
    // and time are handed over from the board's clock, as the child would otherwise have to go by
    // its own.
    const std::vector<std::string> command = {options_.night_command.string(),
                                              "nightly",
                                              "--dir",
                                              options_.directory.string(),
                                              "--date",
                                              moment.date,
                                              "--time",
                                              moment.time,
                                              "--event"};
    try {
        night_ = std::make_unique<NightProcess>(
            loop_, command,
            std::vector<std::string>{"ZANTOK_MODULE=" + options_.module_library.string()},
            [this, moment](NightProcess::Outcome outcome) {
                night_ended(moment, std::move(outcome));
            });
    } catch (const std::exception& error) {
        // A process that cannot be started goes the same way as one that failed, and so gets the
        // same wait and the same further try. night_ is still empty then, which night_ended allows
        // for.
        night_ended(moment, {.kept = false, .event = {}, .failure = error.what()});
    }
}

void Board::night_ended(const NightMoment& moment, NightProcess::Outcome outcome) {
    // Destroyed once this returns: the outcome is this call's own.
    std::unique_ptr<NightProcess> ended = std::move(night_);
    // A child that kept its night and failed after (its shutdown, its summary) ends non-zero:
    // what counts is what nights.dat says.
    if (!outcome.kept) {
        try {
            // A night found in the record counts as done in spite of the failure, since a second
            // run would repeat it. Only a night missing from the record goes on to be tried again.
            if (std::optional<std::string> ran_at = kept_night_time(runtime(), moment.date)) {
                report(std::nullopt, "night",
                       "the night of " + moment.date + " was kept at " + *ran_at +
                           ", but its process then failed: " + outcome.failure,
                       {{"date", moment.date}, {"ran_at", *ran_at}, {"error", outcome.failure}});
                night_done(moment.date);
                if (!going_down_)
                    consider_the_night();
                return;
            }
        } catch (const std::exception&) {
            // Not known to be kept: it is tried again, and the try finds out.
        }
    }
    if (outcome.kept) {
        night_done(moment.date);
        const nlohmann::json& event = outcome.event;
        // fields.value throws on anything but an object, so an event that is missing or of another
        // kind becomes an empty object and the counts are told as 0. The date is always the one
        // this board asked for.
        nlohmann::json fields = event.is_object() ? event : nlohmann::json::object();
        fields["date"] = moment.date;
        report(std::nullopt, "night",
               "the night: " + night_counts(fields.value("accounts_read", int64_t{0}),
                                            fields.value("letters_sent", int64_t{0})),
               fields);
    } else {
        // The failed date makes begin_night treat the next start as a further try. The waiting
        // time is in seconds of the host clock, and so passes faster or slower with its rate.
        night_failed_date_ = moment.date;
        night_retry_at_ = runtime().clock().seconds() + int64_t{night_retry_minutes} * 60;
        report(std::nullopt, "night failed",
               "the night of " + moment.date + " was not kept, and is tried again in " +
                   std::to_string(night_retry_minutes) + " minutes: " + outcome.failure,
               {{"date", moment.date}, {"error", outcome.failure}});
    }
    // night_ was emptied at the top, so this can start a new day that waited for the night.
    if (!going_down_)
        consider_the_night();
}

void Board::begin_new_day(const NightMoment& moment) {
    Channels& channels = runtime().channels();
    // What on-line callers used before now belongs to the day that is over; their time today
    // starts again at once, and what they use from now on is stored once the day has begun.
    store_everyones_usage();
    // The account and the base of take_usage are set to 0 together. If only the account were, a
    // caller with 3000 s stored would after one more minute be reckoned at 60 - 3000 = -2940 s.
    for (size_t i = 0; i < callers_.size(); ++i) {
        if (!callers_[i].on_line)
            continue;
        write_i32(channels.account_record(static_cast<int16_t>(i)),
                  account_layout::time_today.offset, 0);
        callers_[i].stored_time_today = 0;
    }
    // Seconds that could not be stored just above belong to the day that is over. Left waiting,
    // they would be added to the new day's time.
    usage_.forget_seconds();
    // Comes last, because from here on new_day_ is set and usage is only held, no longer written.
    // The moment is copied into the callback, which runs after this function has returned.
    new_day_ = std::make_unique<NewDayRun>(
        loop_, options_.directory, moment, off_loop_busy_timeout,
        [this, moment](NewDayRun::Outcome outcome) { new_day_ended(moment, std::move(outcome)); });
}

void Board::new_day_ended(const NightMoment& moment, NewDayRun::Outcome outcome) {
    std::unique_ptr<NewDayRun> ended = std::move(new_day_);
    if (outcome.failure.empty()) {
        // Done also when the run succeeded without having begun the day itself; no event is given
        // in that case.
        day_done_date_ = moment.date;
        if (day_owed_ && day_owed_->date == moment.date)
            day_owed_.reset();
        if (outcome.began)
            report(std::nullopt, "new day",
                   "the day of " + moment.date + " begins: the time each account used is forgotten",
                   {{"date", moment.date}});
    } else {
        // day_owed_ is left as it is, so the first full minute after this time begins the day
        // again.
        day_retry_at_ = runtime().clock().seconds() + int64_t{night_retry_minutes} * 60;
        report(std::nullopt, "error",
               "the day of " + moment.date + " cannot begin, and is tried again in " +
                   std::to_string(night_retry_minutes) +
                   " minutes: the time accounts used yesterday is not forgotten yet: " +
                   outcome.failure,
               {{"date", moment.date}, {"error", outcome.failure}});
    }
    // What callers used meanwhile waited for the day's transaction.
    if (!usage_.waiting().empty())
        if (std::optional<std::string> failure = usage_.retry())
            report(std::nullopt, "write-back failed",
                   "what callers used cannot be stored in accounts.dat yet, and waits to be tried "
                   "again: " +
                       *failure,
                   {{"error", *failure}});
}

// --- Going down ----------------------------------------------------------------------------------

void Board::go_down(std::function<void()> done) {
    // Set before any call is ended: from now on no second is counted, no night or new day is
    // started, and each channel released checks whether it was the last.
    going_down_ = true;
    clock_.stop();
    gone_down_ = std::move(done);
    // Calls are ended before the module is shut down, so that a logoff this brings about still
    // finds the module running and can have its logoff routine.
    for (const Caller& each : callers_)
        if (std::shared_ptr<Session> session = each.session; session && session->line_open())
            session->dialogue().end_call(CallEnd::going_down);
    // Callers still at the logon prompts, or whose line is still closing, are no module matter.
    if (runtime().module_running()) {
        try {
            module_.shutdown();
        } catch (const std::exception& error) {
            // A failed shutdown is kept in failures_ and does not stop the rest: usage must still
            // be stored and the lines closed.
            failures_.push_back(std::string("the module's shutdown failed: ") + error.what());
            report(std::nullopt, "error", failures_.back());
        }
    }
    // The new day's transaction ends first (the time of its day is forgotten); a night under
    // way finishes in its own process.
    if (new_day_) {
        // new_day_ended no longer gets to store the amounts held during the transaction, so the
        // try further down does it.
        new_day_.reset();
        report(std::nullopt, "new day",
               "the board goes down while the day begins: what callers used is stored after it");
    }
    if (night_)
        report(std::nullopt, "night",
               "the night under way (process " + std::to_string(night_->pid()) +
                   ") goes on and finishes by itself");
    if (!usage_.waiting().empty()) {
        // The last try of the board's life. What fails now is listed user by user in failures_,
        // with seconds and credits, for want of any later chance to store it.
        if (std::optional<std::string> failure = usage_.retry()) {
            std::string lost;
            for (const auto& [user_id, used] : usage_.waiting())
                lost += (lost.empty() ? "" : "; ") + user_id + ": " + minutes_and_credits(used);
            failures_.push_back("what callers used cannot be stored in accounts.dat (" + lost +
                                "): " + *failure);
            report(std::nullopt, "error", failures_.back());
        }
    }
    report(std::nullopt, "shutdown", "the module is shut down; the lines close");
    grace_ =
        std::make_unique<asio::steady_timer>(loop_, std::chrono::seconds(shutdown_grace_seconds));
    // Cancelling the timer calls this handler with an error, and then there is nothing to do. When
    // the time runs out, sessions still seated are cut off and the callback runs whether or not
    // they have been released. Cutting off the last one may already have run it, hence the test.
    grace_->async_wait([this](const std::error_code& error) {
        if (error)
            return;
        for (const Caller& each : callers_)
            if (std::shared_ptr<Session> session = each.session)
                session->cut_off("the system went down before its output was read");
        if (gone_down_)
            std::exchange(gone_down_, {})();
    });
    // With no session left, the board is down at once and does not wait out the grace time.
    finish_going_down_when_all_closed();
}

}  // namespace zantok::server

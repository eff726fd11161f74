// The running board: the module on the embedded host, its channels and the callers on them, the
// host clock's every second, the night, and going down.
#include "server/board.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "runtime/audit_trail.h"
#include "runtime/bbs_lock.h"
#include "runtime/braced_names.h"
#include "runtime/host_clock.h"
#include "runtime/kept_nights.h"
#include "runtime/module_registry.h"
#include "runtime/records.h"
#include "server/dialogue.h"
#include "server/new_day.h"
#include "server/night_sample.h"
#include "server/safe_text.h"
#include "server/serve_limits.h"
#include "server/session.h"
#include "sysop/night_report.h"
#include "sysop/night_summary.h"

namespace zantok::server {

namespace {

RuntimeOptions runtime_options(const ServeOptions& options) {
    RuntimeOptions runtime;
    runtime.directory = options.directory;
    runtime.date = options.date;
    runtime.time = options.time;
    runtime.charge_rate = options.charge_rate;
    return runtime;
}

std::string without_final_line_ends(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string minutes_and_credits(const Usage& used) {
    return std::to_string(used.seconds) + " s on-line, " + std::to_string(used.credits) +
           (used.credits == 1 ? " credit" : " credits") + " charged";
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
    return "ended";
}

Board::Board(asio::io_context& loop, const ServeOptions& options, SysopView& view)
    : loop_(loop),
      options_(options),
      view_(view),
      texts_(HostTexts::read(options.directory)),
      starting_(lock_bbs_for_writing(options.directory)),
      module_(runtime_options(options), options.module_library, SessionLock::left_to_owner),
      passwords_(loop, options.directory),
      usage_(module_.runtime()),
      clock_(loop, options.clock_rate, [this] { host_second(); }) {
    callers_.resize(static_cast<size_t>(options_.channels));
    module_.start();
    starting_.reset();
    Channels& channels = runtime().channels();
    channels.set_channel_count(options_.channels);
    channels.set_value_filter([](std::string_view value) { return for_caller(value); });
    channels.set_delivery_sink(
        [this](int16_t channel, const Delivery& delivery) { delivered(channel, delivery); });
}

Board::~Board() {
    runtime().channels().set_delivery_sink({});
}

void Board::start() {
    clock_.start();
}

// --- Channels --------------------------------------------------------------------------------

std::optional<int16_t> Board::free_channel() const {
    for (size_t i = 0; i < callers_.size(); ++i)
        if (!callers_[i].session)
            return static_cast<int16_t>(i);
    return std::nullopt;
}

void Board::seat(int16_t channel, const std::shared_ptr<Session>& session) {
    Caller& seated = caller(channel);
    seated = Caller{};
    seated.session = session;
    seated.idle_since = runtime().clock().seconds();
    set_state(channel, channel_logging_on);
}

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
    if (!gone_down_ || std::any_of(callers_.begin(), callers_.end(), [](const Caller& each) {
            return static_cast<bool>(each.session);
        }))
        return;
    if (grace_)
        grace_->cancel();
    std::exchange(gone_down_, {})();
}

void Board::set_state(int16_t channel, int16_t state) {
    write_i16(runtime().channels().channel_record(channel), channel_layout::channel_state.offset,
              state);
}

// --- Logon and logoff --------------------------------------------------------------------------

Board::Logon Board::log_on(int16_t channel, const std::string& user_id) {
    Runtime& host = runtime();
    for (const Caller& other : callers_)
        if (other.on_line && host.texts_equal(other.user_id.c_str(), user_id.c_str()) == 1)
            return Logon::already_on_line;
    Channels& channels = host.channels();
    try {
        channels.put_online(user_id, {.state = channel_online, .channel = channel});
    } catch (const std::exception& error) {
        report(channel, "logon refused",
               std::string("the host cannot put \"") + user_id + "\" on-line: " + error.what(),
               {{"user", user_id}, {"error", error.what()}});
        set_state(channel, channel_logging_on);
        return Logon::refused;
    }
    Caller& on = caller(channel);
    on.on_line = true;
    on.user_id = channels.user_on(channel);
    on.seconds_on_call = 0;
    const uint8_t* account = channels.account_record(channel);
    on.stored_credits = read_i32(account, account_layout::credits.offset);
    on.stored_time_today = read_i32(account, account_layout::time_today.offset);
    report(channel, "logon",
           "logon " + on.user_id + " from " + (on.session ? on.session->address() : "?"),
           {{"user", on.user_id}, {"address", on.session ? on.session->address() : ""}});

    const ModuleRecord* record = host.registry().module_record();
    if (record != nullptr && record->slot1_logon != nullptr) {
        host.variables().current_channel = channel;
        run_module("logon routine", [&] { record->slot1_logon(); });
    }
    return Logon::on_line;
}

void Board::log_off(int16_t channel, CallEnd why) {
    Caller& leaving = caller(channel);
    if (!leaving.on_line)
        return;
    Runtime& host = runtime();
    set_state(channel, channel_logging_off);
    const ModuleRecord* record = host.registry().module_record();
    if (record != nullptr && record->slot5_logoff != nullptr) {
        host.variables().current_channel = channel;
        run_module("logoff routine", [&] { record->slot5_logoff(); });
    }
    const Usage used = take_usage(channel);
    const std::string user_id = leaving.user_id;
    const int64_t seconds = leaving.seconds_on_call;
    leaving.on_line = false;
    leaving.user_id.clear();
    host.channels().take_offline(channel);
    // The channel stays logging off until its line has closed.
    set_state(channel, leaving.session ? channel_logging_off : channel_free);
    // Stored before the view says the caller is off: a board killed after that line has lost
    // nothing of the call.
    write_back(user_id, used);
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

void Board::write_back(const std::string& user_id, const Usage& used) {
    if (used == Usage{} && usage_.waiting().empty())
        return;
    if (std::optional<std::string> failure = usage_.store(user_id, used))
        report(
            std::nullopt, "write-back failed",
            "what " + user_id + " used (" + minutes_and_credits(used) +
                ") cannot be stored in accounts.dat yet, and waits to be tried again: " + *failure,
            {{"user", user_id}, {"error", *failure}});
}

void Board::key_from(int16_t channel) {
    caller(channel).idle_since = runtime().clock().seconds();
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
            return std::to_string(*channel);
        return std::nullopt;
    };
    if (channel && on_line(*channel) && runtime().module_running()) {
        try {
            return runtime().run_module_routine(
                [&] { return runtime().channels().fill_variables(written, *channel, own); });
        } catch (const std::exception& error) {
            report(channel, "module stopped",
                   std::string("the module stopped in a text variable: ") + error.what(),
                   {{"error", error.what()}});
        }
    }
    std::string held;
    return fill_braced_names(std::string_view(written),
                             [&](std::string_view name) -> std::optional<std::string_view> {
                                 std::optional<std::string> value = own(name);
                                 if (!value)
                                     return std::nullopt;
                                 held = std::move(*value);
                                 return std::string_view(held);
                             });
}

std::vector<Board::OnLineCaller> Board::callers_on_line() const {
    std::vector<OnLineCaller> on;
    for (size_t i = 0; i < callers_.size(); ++i)
        if (callers_[i].on_line)
            on.push_back({static_cast<int16_t>(i), for_caller(callers_[i].user_id),
                          callers_[i].seconds_on_call / 60});
    return on;
}

std::vector<StoredLetter> Board::letters_for(int16_t channel) {
    if (!on_line(channel))
        return {};
    try {
        std::vector<StoredLetter> letters = runtime().mail().letters(caller(channel).user_id);
        std::reverse(letters.begin(), letters.end());
        return letters;
    } catch (const std::exception& error) {
        report(channel, "error", std::string("the caller's mail cannot be read: ") + error.what(),
               {{"error", error.what()}});
        return {};
    }
}

void Board::delivered(int16_t channel, const Delivery& delivery) {
    const char* kind = delivery.kind == DeliveryKind::sent ? "shown" : "injected";
    report(channel, "warning",
           std::string(kind) + " to " + delivery.user_id + ": " +
               without_final_line_ends(delivery.text),
           {{"kind", kind}, {"user", delivery.user_id}, {"text", delivery.text}});
    std::shared_ptr<Session> session = caller(channel).session;
    if (session && session->line_open())
        session->between_lines(delivery.text);
}

std::string Board::now_text() {
    return runtime().clock().text();
}

void Board::report(std::optional<int16_t> channel, const std::string& event,
                   const std::string& words, const nlohmann::json& fields) {
    view_.event(now_text(), channel, event, words, fields);
}

void Board::audit(const std::string& summary, const std::string& detail) {
    try {
        runtime().audit().write(summary, detail);
    } catch (const std::exception& error) {
        report(std::nullopt, "error",
               "the audit trail cannot take \"" + summary + "\": " + error.what(),
               {{"error", error.what()}});
    }
}

void Board::run_module(const char* what, const std::function<void()>& routine) {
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
    const TimeOfDay now = clock.time_of_day();
    const bool night_time = now.hours == options_.night_hours &&
                            now.minutes == options_.night_minutes && now.seconds == 0;
    if (night_time || (night_waits_ && now.seconds == 0))
        night();

    if (++seconds_since_retry_ >= 60) {
        seconds_since_retry_ = 0;
        if (!usage_.waiting().empty() && !usage_.retry())
            report(std::nullopt, "write-back", "what callers used is stored in accounts.dat now");
    }
}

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
        if (now - callers_[i].idle_since >= int64_t{options_.idle_minutes} * 60)
            session->dialogue().end_call(CallEnd::idle);
    }
}

void Board::night() {
    if (!night_waits_) {
        report(std::nullopt, "night", "the night begins");
        for (const Caller& each : callers_)
            if (std::shared_ptr<Session> session = each.session; session && session->line_open())
                session->between_lines(texts_[HostText::nightly_maintenance]);
    }
    // One writer at a time: a night that finds another at work on the BBS waits for it.
    std::optional<BbsLock> lock;
    try {
        lock.emplace(options_.directory);
    } catch (const std::exception& error) {
        if (!night_waits_)
            report(std::nullopt, "night waits",
                   std::string("the night cannot begin yet, and is tried again each minute: ") +
                       error.what(),
                   {{"error", error.what()}});
        night_waits_ = true;
        return;
    }
    night_waits_ = false;
    // One night per date, as for the nightly command: a night the sysop ran by hand today is
    // not run again, but the day starts afresh all the same.
    const NightMoment tonight = night_moment(runtime());
    std::optional<std::string> ran_at;
    try {
        ran_at = kept_night_time(runtime(), tonight.date);
    } catch (const std::exception& error) {
        report(std::nullopt, "night failed",
               std::string("the record of kept nights cannot be read: ") + error.what(),
               {{"error", error.what()}});
        start_new_day();
        return;
    }
    if (ran_at) {
        report(std::nullopt, "night",
               "the night of " + tonight.date + " already ran at " + *ran_at +
                   "; it is not run again");
        start_new_day();
        return;
    }
    // The night judges the credits callers have now.
    for (size_t i = 0; i < callers_.size(); ++i) store_usage(static_cast<int16_t>(i));

    if (runtime().module_running()) {
        // The view names only the first of each list, so the night streams past: however many
        // accounts and letters it has, it holds no more than that.
        NightSample sample;
        const NightOptions options;
        std::optional<NightTally> kept;
        try {
            kept = run_watched_night(runtime(), sample, options, NightEnd::kept,
                                     [&](const NightTally& tally) {
                                         sample.read_first_letters(runtime().mail(), tally);
                                     });
        } catch (const std::exception& error) {
            report(std::nullopt, "night failed",
                   std::string("the night stopped and nothing of it was kept: ") + error.what(),
                   {{"error", error.what()}});
        }
        // Told outside the try: a night that was kept is never told as lost.
        if (kept)
            report(std::nullopt, "night",
                   "the night: " + night_counts(kept->accounts_read, kept->letters),
                   sample.event_fields(*kept));
    }
    start_new_day();
}

void Board::start_new_day() {
    Channels& channels = runtime().channels();
    for (size_t i = 0; i < callers_.size(); ++i) {
        if (!callers_[i].on_line)
            continue;
        write_i32(channels.account_record(static_cast<int16_t>(i)),
                  account_layout::time_today.offset, 0);
        callers_[i].stored_time_today = 0;
    }
    usage_.forget_seconds();
    try {
        forget_time_used_today(runtime().store());
    } catch (const std::exception& error) {
        report(std::nullopt, "error",
               std::string("the new day's time cannot be stored in accounts.dat: ") + error.what(),
               {{"error", error.what()}});
    }
}

// --- Going down ----------------------------------------------------------------------------------

void Board::go_down(std::function<void()> done) {
    going_down_ = true;
    clock_.stop();
    gone_down_ = std::move(done);
    for (const Caller& each : callers_)
        if (std::shared_ptr<Session> session = each.session; session && session->line_open())
            session->dialogue().end_call(CallEnd::going_down);
    // Callers still at the logon prompts, or whose line is still closing, are no module matter.
    if (runtime().module_running()) {
        try {
            module_.shutdown();
        } catch (const std::exception& error) {
            failures_.push_back(std::string("the module's shutdown failed: ") + error.what());
            report(std::nullopt, "error", failures_.back());
        }
    }
    if (!usage_.waiting().empty()) {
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
    grace_->async_wait([this](const std::error_code& error) {
        if (error)
            return;
        for (const Caller& each : callers_)
            if (std::shared_ptr<Session> session = each.session)
                session->cut_off("the system went down before its output was read");
        if (gone_down_)
            std::exchange(gone_down_, {})();
    });
    finish_going_down_when_all_closed();
}

}  // namespace zantok::server

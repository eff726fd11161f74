// zantok monitor: users on-line while the module's minute monitor runs, and the warnings it gives.
#include <charconv>
#include <iomanip>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/option_checks.h"
#include "cli/text_table.h"
#include "cli/written_output.h"
#include "runtime/channels.h"
#include "runtime/host_clock.h"
#include "runtime/keyed_store.h"
#include "runtime/module_session.h"

namespace zantok::cli {
namespace {

// Filled by the option parser, then read by run_monitor once the whole command line is parsed.
struct MonitorArgs {
    HostOptions host;
    // Still the texts as typed: parse_online takes them apart only when the verb runs, in the
    // order they were given.
    std::vector<std::string> online;
    int32_t ticks = 1;
};

// One --online text taken apart. A field the text leaves out keeps the default that OnlineOptions
// gives it.
struct OnlineUser {
    std::string user_id;
    OnlineOptions options;
};

// 4 * 8191 = 32764 still fits an int16_t, whose maximum is 32767; 8192 minutes would give 32768.
constexpr int32_t most_call_minutes = 8191;  // quarter minutes fit 16 bits

// Reads text as a whole decimal number within lo to hi, or throws a UsageError quoting the full
// --online text. The bounds must themselves fit Number, since the value is checked as 64 bits and
// only then narrowed.
template <typename Number>
Number field_number(std::string_view given, std::string_view name, std::string_view text,
                    int64_t lo, int64_t hi) {
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Three refusals besides the range: no digits or a number too large for 64 bits (error), and
    // anything left over after the digits, so "12x" is refused rather than read as 12. An empty
    // text counts as no digits.
    if (error != std::errc() || end != text.data() + text.size() || value < lo || value > hi)
        throw UsageError("--online \"" + terminal_text(std::string(given)) +
                         "\": " + std::string(name) + " must be a whole number from " +
                         std::to_string(lo) + " to " + std::to_string(hi) + ", not \"" +
                         terminal_text(std::string(text)) + "\"");
    return static_cast<Number>(value);
}

// USER[:call=MINUTES][:today=SECONDS][:state=N]
OnlineUser parse_online(std::string_view given) {
    OnlineUser user;
    // Without a colon, find gives npos: substr then takes the whole text as the user-id and the
    // field loop below is skipped.
    size_t colon = given.find(':');
    user.user_id = std::string(given.substr(0, colon));
    if (user.user_id.empty())
        throw UsageError("--online \"" + terminal_text(std::string(given)) +
                         "\": the user-id is missing (expected "
                         "USER[:call=MINUTES][:today=SECONDS][:state=N])");
    std::vector<std::string> seen;
    // Here colon is the place of the colon before the next field. For "ann:call=30:state=2" the
    // fields are "call=30" and then "state=2", after which next is npos and the loop ends. A
    // trailing colon, as in "ann:", gives an empty field, which is refused for want of an equals
    // sign.
    while (colon != std::string_view::npos) {
        size_t next = given.find(':', colon + 1);
        std::string_view field =
            given.substr(colon + 1, next == given.npos ? given.npos : next - colon - 1);
        colon = next;
        size_t equals = field.find('=');
        std::string name(field.substr(0, equals));
        // The test for npos is needed as well as the names: a bare "call" has no equals sign, yet
        // substr would make its name "call".
        if (equals == std::string_view::npos ||
            (name != "call" && name != "today" && name != "state"))
            throw UsageError("--online \"" + terminal_text(std::string(given)) + "\": \"" +
                             terminal_text(std::string(field)) +
                             "\" is not one of call=MINUTES, today=SECONDS or state=N");
        for (const std::string& earlier : seen)
            if (earlier == name)
                throw UsageError("--online \"" + terminal_text(std::string(given)) + "\": " + name +
                                 " is given twice");
        seen.push_back(name);
        std::string_view value = field.substr(equals + 1);
        // Call time is kept in quarter minutes: call=30 is stored as 120. The product is an int,
        // hence the cast back to 16 bits.
        if (name == "call")
            user.options.call_time = static_cast<int16_t>(
                4 * field_number<int16_t>(given, "call", value, 0, most_call_minutes));
        else if (name == "today")
            user.options.time_today = field_number<int32_t>(given, "today", value, 0,
                                                            std::numeric_limits<int32_t>::max());
        else
            user.options.state =
                field_number<int16_t>(given, "state", value, std::numeric_limits<int16_t>::min(),
                                      std::numeric_limits<int16_t>::max());
    }
    return user;
}

std::string channel_name(int16_t channel) {
    return "channel " + std::to_string(channel);
}

// The time of day of a moment counted in seconds, whole days dropped: 90061 leaves 3661, which
// prints as 01:01:01. The width has to be set again for each number, while the fill character
// stays.
std::string clock_time(int64_t moment) {
    std::ostringstream text;
    int64_t of_day = moment % 86400;
    text << std::setfill('0') << std::setw(2) << of_day / 3600 << ":" << std::setw(2)
         << of_day / 60 % 60 << ":" << std::setw(2) << of_day % 60;
    return text.str();
}

// The warnings' lines, without headings: the time, the channel, the user, and the warning, whose
// further lines start below its first. The channel and user columns are as wide as the widest of
// the users on-line, known before the first warning comes.
TextTable warning_table(const Channels& channels) {
    TextTable table({{""}, {""}, {""}, {""}});
    // Channels with nobody on them are skipped, so they don't widen the table. Any time is eight
    // characters long, so that of moment 0 serves to measure the first column.
    for (int16_t channel = 0; channel < channels.channel_count(); ++channel)
        if (!channels.user_on(channel).empty())
            table.measure(
                {clock_time(0), channel_name(channel), terminal_text(channels.user_on(channel))});
    return table;
}

// Prints each line of each warning the channels received since the counts in printed.
int32_t print_new_warnings(Channels& channels, const TextTable& table,
                           std::vector<size_t>& printed) {
    // Counts warnings, not printed lines: a warning of three lines adds one.
    int32_t count = 0;
    for (int16_t channel = 0; channel < channels.channel_count(); ++channel) {
        const std::vector<Delivery>& deliveries = channels.deliveries(channel);
        // With 2 already printed and 5 received, this prints those at indexes 2, 3 and 4. Within
        // one call the warnings come channel by channel, not in order of time across channels.
        for (size_t i = printed[static_cast<size_t>(channel)]; i < deliveries.size(); ++i) {
            const Delivery& delivery = deliveries[i];
            std::istringstream lines(delivery.text);
            std::string line;
            std::vector<std::string> row = {clock_time(delivery.moment), channel_name(channel),
                                            terminal_text(delivery.user_id), ""};
            bool first = true;
            while (std::getline(lines, line)) {
                row.back() = terminal_text(line);
                std::cout << table.line(row) << "\n";
                // The further lines keep four cells, the first three blank, so that their text
                // lines up under the first line's.
                if (first)
                    row = {"", "", "", ""};
                first = false;
            }
            // A warning with an empty text gives getline nothing to read; its time, channel and
            // user are still printed, so that the lines shown agree with the count.
            if (first)
                std::cout << table.line(row) << "\n";
            ++count;
        }
        printed[static_cast<size_t>(channel)] = deliveries.size();
    }
    return count;
}

void run_monitor(const MonitorArgs& args) {
    std::vector<OnlineUser> users;
    // Every --online text is parsed before the BBS directory is touched, so a mistake in the last
    // one stops the command before any user is put on-line.
    for (const std::string& given : args.online) users.push_back(parse_online(given));

    require_bbs_directory(args.host.directory, account_database());
    ModuleSession session(runtime_options(args.host), module_library_path());
    session.start();
    Runtime& runtime = session.runtime();
    Channels& channels = runtime.channels();
    for (const OnlineUser& user : users) {
        int16_t channel = channels.put_online(user.user_id, user.options);
        const uint8_t* account = channels.account_record(channel);
        // The shift turns quarter minutes back into whole minutes: 120 prints as 30.
        std::cout
            << "channel " << channel << ": " << terminal_text(channels.user_on(channel)) << ", "
            << read_i32(account, account_layout::time_today.offset) << " seconds used today, "
            << (read_i16(channels.channel_record(channel), channel_layout::call_time.offset) >> 2)
            << " minutes on this call\n";
    }
    // What the users' accounts took to read holds no lock while the output is written: a pipe
    // read slowly would keep the sysop's writes waiting.
    runtime.store().end_reads();
    HostClock& clock = runtime.clock();
    // Nothing pending on the clock means that advancing it would run nothing, so the command ends
    // here, with the users shown but no runs.
    if (clock.pending() == 0) {
        std::cout << "the minute monitor is off (option 15 is 0): no warnings are given\n";
        session.shutdown();
        require_written("the users were put on-line", "what the monitor said");
        return;
    }

    // Built only after the users are on-line, since their names set the column widths, which then
    // stay the same for every run.
    const TextTable table = warning_table(channels);
    // Starting from zero, the first run also prints any warning a channel received before the
    // clock was advanced.
    std::vector<size_t> printed(static_cast<size_t>(channels.channel_count()), 0);
    int32_t warnings = 0;
    // The first run comes one second after start-up, each further one 60 seconds later.
    for (int32_t run = 0; run < args.ticks; ++run) {
        // Three ticks advance the clock by 1 + 60 + 60 = 121 seconds in all.
        clock.advance(run == 0 ? 1 : 60);
        // The run may have read the store again, so its reads are ended before the warnings are
        // printed.
        runtime.store().end_reads();
        warnings += print_new_warnings(channels, table, printed);
    }
    std::cout << args.ticks << (args.ticks == 1 ? " run" : " runs") << " of the minute monitor, "
              << warnings << (warnings == 1 ? " warning" : " warnings") << ", clock now "
              << clock.text() << "\n";
    // Shut down before the output is checked, so that a failed write cannot keep the module's
    // shutdown from running.
    session.shutdown();
    require_written("the minute monitor ran", "its warnings");
}

}  // namespace

void add_monitor_command(CLI::App& app) {
    // Shared with the callback, because the parser fills these fields and runs the callback after
    // this function has returned.
    auto args = std::make_shared<MonitorArgs>();
    CLI::App* command = app.add_subcommand(
        "monitor", "users on-line on channels 0, 1, ... while the minute monitor runs");
    add_host_options(command, args->host);
    command->add_option("--online", args->online, "a user on-line, once per channel")
        ->required()
        ->type_name("USER[:call=MINUTES][:today=SECONDS][:state=N]");
    command
        ->add_option("--ticks", args->ticks,
                     "how many times the monitor runs, 1 to 100000 (default 1)")
        ->check(whole_number<int32_t>(1, 100000).description(""))
        ->type_name("N");
    // Runs inside app.parse, so a UsageError from parse_online reaches main's handlers and exits
    // with the usage status.
    command->callback([args] { run_monitor(*args); });
}
}  // namespace zantok::cli

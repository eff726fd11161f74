// The last lines of the command's help and of every verb's: what the host clock reads when --date
// and --time are not given, the exit statuses, the environment variables and an example.
#include "cli/verb_help.h"

#include <array>
#include <string>
#include <vector>

namespace zantok::cli {

namespace {

// Every example works on a board in /srv/bbs; the tests run each on a copy of the demo board.
constexpr std::array examples = {
    VerbExample{"accounts", "zantok accounts list --dir /srv/bbs", "show every account"},
    VerbExample{"accounts delete", "zantok accounts delete LAZARUS --dir /srv/bbs",
                "remove one account"},
    VerbExample{"accounts export",
                "zantok accounts export --dir /srv/bbs --output /srv/accounts.csv",
                "write every account to a CSV file"},
    VerbExample{"accounts import", "zantok accounts import /srv/accounts.csv --dir /srv/bbs",
                "store the accounts of a CSV file"},
    VerbExample{"accounts list", "zantok accounts list --dir /srv/bbs --json",
                "every account as JSON"},
    VerbExample{"accounts key", "zantok accounts key ALICE --dir /srv/bbs --list",
                "the SSH keys ALICE may log on with"},
    VerbExample{"accounts password", "zantok accounts password ALICE --dir /srv/bbs",
                "set the password ALICE calls in with, asked twice"},
    VerbExample{"accounts set", "zantok accounts set ALICE --dir /srv/bbs --days 30 --credits 500",
                "renew ALICE: 30 days and 500 credits"},
    VerbExample{"audit", "zantok audit --dir /srv/bbs", "the audit trail, oldest first"},
    VerbExample{"backup", "zantok backup --dir /srv/bbs /srv/bbs-backup",
                "a copy of the whole board, made while it runs"},
    VerbExample{"classes", "zantok classes list --dir /srv/bbs", "show every class"},
    VerbExample{"classes delete", "zantok classes delete TRIAL --dir /srv/bbs",
                "remove the class TRIAL, which no account is in"},
    VerbExample{"classes export", "zantok classes export --dir /srv/bbs --output /srv/classes.csv",
                "write every class to a CSV file"},
    VerbExample{"classes import", "zantok classes import /srv/classes.csv --dir /srv/bbs",
                "store the classes of a CSV file"},
    VerbExample{"classes list", "zantok classes list --dir /srv/bbs --json", "every class as JSON"},
    VerbExample{"classes set", "zantok classes set PREMIUM --dir /srv/bbs --class-days 31",
                "give the class PREMIUM 31 days"},
    VerbExample{"due", "zantok due --dir /srv/bbs --date 2026-12-22",
                "who gets a letter on the night of 22 December 2026, and why"},
    VerbExample{"expand", "zantok expand ALICE \"{ZANCLUSER} has {ZANCLDAYS} days\" --dir /srv/bbs",
                "fill in a text's variables for ALICE"},
    VerbExample{"explain", "zantok explain ALICE --dir /srv/bbs",
                "why ALICE is or is not warned tonight, with the letter"},
    VerbExample{"init", "zantok init /srv/annex --from /srv/bbs",
                "lay out a board of the same classes, texts and letter files, without users"},
    VerbExample{"ledger", "zantok ledger --dir /srv/bbs", "who was warned, and with what"},
    VerbExample{"log", "zantok log --dir /srv/bbs", "the letters sent, as ZANTOK.LOG has them"},
    VerbExample{"logoff", "zantok logoff ALICE --dir /srv/bbs --credits 40",
                "what ALICE sees on logging off with 40 credits"},
    VerbExample{"logon", "zantok logon ALICE --dir /srv/bbs", "what ALICE sees on logging on"},
    VerbExample{"mail", "zantok mail --dir /srv/bbs --to ALICE", "the letters to ALICE"},
    VerbExample{"monitor", "zantok monitor --dir /srv/bbs --online ALICE:call=3 --ticks 3",
                "three minutes of the time warnings for ALICE on channel 0"},
    VerbExample{"nightly", "zantok nightly --dir /srv/bbs --quiet",
                "tonight's night, as cron runs it: nothing printed but errors"},
    VerbExample{"report", "zantok report --dir /srv/bbs --html /srv/board.html",
                "the board at a glance, as a page for a browser"},
    VerbExample{"serve", "zantok serve --dir /srv/bbs --listen 0.0.0.0:2323",
                "the board on telnet, port 2323"},
    VerbExample{"start", "zantok start --dir /srv/bbs", "start the module and shut it down"},
};

// A board laid out, filled, renewed and run; a step whose verb the command lacks is left out.
constexpr std::array walk_through = {
    VerbExample{"init", "zantok init /srv/bbs --empty", "an empty board"},
    VerbExample{"classes import", "zantok classes import /srv/classes.csv --dir /srv/bbs",
                "its classes"},
    VerbExample{"accounts import", "zantok accounts import /srv/accounts.csv --dir /srv/bbs",
                "its users"},
    VerbExample{"accounts set", "zantok accounts set ALICE --dir /srv/bbs --days 30 --credits 500",
                "ALICE renewed"},
    VerbExample{"due", "zantok due --dir /srv/bbs", "who gets a letter tonight, and why"},
    VerbExample{"explain", "zantok explain ALICE --dir /srv/bbs", "why ALICE is warned or not"},
    VerbExample{"nightly", "zantok nightly --dir /srv/bbs --date 2026-12-22 --dry-run",
                "the night of 22 December 2026, kept nowhere"},
    VerbExample{"nightly", "zantok nightly --dir /srv/bbs --quiet", "tonight's night, for cron"},
    VerbExample{"report", "zantok report --dir /srv/bbs --html /srv/board.html",
                "the board at a glance, in a browser"},
};

// Given only to verbs that have a --date option. Like the blocks below it ends in one line feed,
// and whoever joins them adds a second to leave a blank line between.
constexpr const char* clock_help =
    "Date and time:\n"
    "  Without --date and --time the host clock reads the system's local date and time now.\n"
    "  --date YYYY-MM-DD sets the day (a night given --date is that day's night) and\n"
    "  --time HH:MM:SS the time of day; either may be given without the other.\n";

// Stands in for clock_help in the help of the command itself, where it speaks of the verbs that
// take the options.
constexpr const char* command_clock_help =
    "Date and time:\n"
    "  The verbs that run the module take --date YYYY-MM-DD and --time HH:MM:SS for the host\n"
    "  clock; without them it reads the system's local date and time now.\n";

// Goes into the help of every named verb as well as the command's, whether or not that verb loads
// the module. In a verb's footer it comes last unless an example follows.
constexpr const char* environment_help =
    "Environment:\n"
    "  ZANTOK_MODULE  the module library to load, in place of libzantok.so beside zantok\n"
    "                 (or, installed, PREFIX/lib/zantok/libzantok.so)\n"
    "  ZANTOK_DEMO    the demo board that zantok init lays out, in place of\n"
    "                 PREFIX/share/zantok/demo-bbs (installed) or the source tree's\n"
    "                 examples/demo-bbs (run from the build)\n";

// The statuses are described once for all verbs, so a verb that gave them another meaning would
// make this text wrong everywhere.
constexpr const char* exit_status_help =
    "Exit status:\n"
    "  0  the command did what was asked (and --help and --version)\n"
    "  1  it failed: the message says what failed, where and why\n"
    "  2  the command line cannot be used: a missing or unknown option or verb, a value of the\n"
    "     wrong form or out of range; nothing was done\n";

// The help ends its footer with a line break of its own.
std::string trimmed(std::string footer) {
    while (footer.ends_with('\n')) footer.pop_back();
    // Every line feed at the end is gone by now, however many there were; an empty footer stays
    // empty, since ends_with is false for it.
    return footer;
}

// Two lines, the command indented by two spaces and its gloss by six, so that the commands stand
// out when several examples follow one another.
std::string example_lines(const VerbExample& example) {
    return "  " + std::string(example.command) + "\n      " + std::string(example.gloss) + "\n";
}

// Compares the whole path: "accounts" finds the entry for accounts and not the one for "accounts
// list". The pointer leads into the constant table and stays valid for the life of the program; it
// is null when no entry has that path.
const VerbExample* example_of(std::string_view verb) {
    for (const VerbExample& example : examples)
        if (example.verb == verb)
            return &example;
    return nullptr;
}

// The verb of these words ("accounts import") below app, if the command has it.
bool has_verb(CLI::App& app, std::string_view words) {
    // Goes down one verb per word. For "accounts import" the first round finds accounts below app
    // and leaves "import"; the second finds import below accounts and leaves nothing, which ends
    // the loop with true. Empty words name app itself and give true at once.
    CLI::App* at = &app;
    while (!words.empty()) {
        const size_t space = words.find(' ');
        // For the last word space is npos, and substr then takes all that remains.
        const std::string word(words.substr(0, space));
        // The npos case needs its own branch: npos + 1 wraps to 0, so the last word would stay in
        // place and be looked for again below itself.
        words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
        // With a filter the parser lists the verbs that were added; without one it would list
        // those met on a command line, and none has been parsed while the help is being built.
        std::vector<CLI::App*> found =
            at->get_subcommands([&](const CLI::App* sub) { return sub->get_name() == word; });
        if (found.empty())
            return false;
        at = found.front();
    }
    return true;
}

// Sets the footer of each verb below parent and then of the verbs below that one. Subcommands
// without a name, which is how the parser keeps option groups, are no verbs and are passed over.
void add_verb_footers(CLI::App& parent, const std::string& parent_path) {
    for (CLI::App* verb :
         parent.get_subcommands([](const CLI::App* sub) { return !sub->get_name().empty(); })) {
        // The path is the key of the examples table: import below accounts becomes "accounts
        // import", while a verb at the top, where parent_path is empty, keeps its bare name
        // without a leading space.
        const std::string path =
            parent_path.empty() ? verb->get_name() : parent_path + " " + verb->get_name();
        std::string footer;
        // The lookup that does not throw, since lacking --date is ordinary. Each verb is judged by
        // itself, so one that only groups others may go without the clock text that its inner
        // verbs have.
        if (verb->get_option_no_throw("--date") != nullptr)
            footer += std::string(clock_help) + "\n";
        footer += std::string(exit_status_help) + "\n" + environment_help;
        // A verb missing from the table simply gets no example section, so a new verb needs an
        // entry there under its full path.
        if (const VerbExample* example = example_of(path))
            footer += "\nExample:\n" + example_lines(*example);
        verb->footer(trimmed(footer));
        // Passes on the full path, not just the name, so that inner verbs find their own examples.
        add_verb_footers(*verb, path);
    }
}

}  // namespace

// A view of the constant table, not a copy; it stays valid for the whole run.
std::span<const VerbExample> verb_examples() {
    return examples;
}

// Kept in the order the steps are to be carried out. A verb may occur twice, as nightly does, so
// these entries cannot be looked up by verb the way example_of does.
std::span<const VerbExample> command_examples() {
    return walk_through;
}

// To be called once every verb and its options have been added: it looks at what app holds at that
// moment, and a verb added later would get no footer.
void add_help_footers(CLI::App& app) {
    std::string footer = std::string(command_clock_help) + "\n" + exit_status_help + "\n" +
                         environment_help + "\nExamples:\n";
    // Asked for each entry by itself, so when the command has nightly both of its steps are
    // printed.
    for (const VerbExample& example : walk_through)
        if (has_verb(app, example.verb))
            footer += example_lines(example);
    app.footer(trimmed(footer));
    // The empty path marks the top level; the command's own footer is already set and is not
    // touched by the walk.
    add_verb_footers(app, "");
}

}  // namespace zantok::cli

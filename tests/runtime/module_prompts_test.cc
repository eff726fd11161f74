// The module's prompt file is refused at start-up unless it gives every entry the module reads.
#include "runtime/module_prompts.h"

#include <gtest/gtest.h>

#include <charconv>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/prompt_catalogue.h"
#include "runtime/runtime.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/error_of.h"

namespace zantok::testing {
namespace {

namespace fs = std::filesystem;

// The line write_prompt_file gives an entry: one line each, in entry order.
int line_of(const PromptEntries& entries, int entry) {
    return static_cast<int>(std::distance(entries.begin(), entries.find(entry))) + 1;
}

// One bad value and the tail of the message it brings. The test adds the file name, the line and
// "entry N " itself, so says holds just what depends on the value.
struct Refusal {
    std::string value;  // as TOML
    std::string says;   // what the message says after "entry N "
};

// What the tests expect of one entry, written out here rather than taken from the module's table,
// so that a changed bound or description in the table fails a test until the case is changed too.
struct EntryCase {
    int entry;
    std::string expected_when_missing;  // after "; expected "
    std::vector<std::string> accepted;  // values a start takes, the bounds among them
    std::vector<Refusal> refused;
};

// Shared by the yes-or-no entries that are tried with the number 1: a whole number does not pass
// for true.
const std::string yes_no_refusal = "is 1, expected yes or no (true or false)";

// Built on the first call and shared by reference afterwards. An entry added to the module's table
// needs a case here, a standard entry and a line in the demo file, or the coverage test below
// fails.
const std::vector<EntryCase>& entry_cases() {
    static const std::vector<EntryCase> cases = {
        {2,
         "a text (the key whose holders get no letter and no logon or logoff warning)",
         {"\"\""},
         {{"7", "is 7, expected a text in quotes"}}},
        {4,
         "a text (the topic of every letter)",
         {"\"\"", "\"50%s\""},
         {{"[\"a\"]", "is a list, expected a text in quotes"},
          {"\"a\\u0000b\"", "holds a NUL character, expected a text without one"}}},
        {5,
         "a whole number from 0 to 20000000 (the credits at or below which a user is warned)",
         {"0", "20000000"},
         {{"-1", "is -1, expected a whole number from 0 to 20000000"},
          {"20000001", "is 20000001, expected a whole number from 0 to 20000000"},
          {"1.5", "is the number 1.5, expected a whole number from 0 to 20000000"}}},
        {6,
         "true or false (whether to show the warning at logon)",
         {"true", "false"},
         {{"1", yes_no_refusal}}},
        {7,
         "true or false (whether to show the warning at logoff)",
         {"false"},
         {{"\"yes\"", "is the text \"yes\", expected yes or no (true or false)"}}},
        {8,
         "a whole number from 0 to 1000 (the days left at or below which a user is warned)",
         {"0", "1000"},
         {{"-1", "is -1, expected a whole number from 0 to 1000"},
          {"1001", "is 1001, expected a whole number from 0 to 1000"},
          {"true", "is true, expected a whole number from 0 to 1000"}}},
        {9,
         "true or false (whether to write a line to ZANTOK.LOG for each letter)",
         {"false"},
         {{"1", yes_no_refusal}}},
        {10,
         "true or false (whether to warn about credits in classes with the credit bit)",
         {"true"},
         {{"1", yes_no_refusal}}},
        {11,
         "true or false (whether to send a letter every night while a user stays low)",
         {"true"},
         {{"1", yes_no_refusal}}},
        {12,
         "true or false (whether to mark each letter with the flag value 16)",
         {"true"},
         {{"1", yes_no_refusal}}},
        {13,
         "true or false (whether to add the days text to a letter)",
         {"false"},
         {{"1", yes_no_refusal}}},
        {14,
         "true or false (whether to add the credits text to a letter)",
         {"false"},
         {{"1", yes_no_refusal}}},
        {15,
         "a whole number from 0 to 60 (the minutes left at or below which on-line users are "
         "warned)",
         {"0", "60"},
         {{"-1", "is -1, expected a whole number from 0 to 60"},
          {"61", "is 61, expected a whole number from 0 to 60"},
          {"70000", "is 70000, expected a whole number from 0 to 60"}}},
        {17,
         "a text (the opening of a letter when the class has no letter file)",
         {"\"%s\""},
         {{"true", "is true, expected a text in quotes"}}},
        {18,
         "a text (the days text of a letter)",
         {"\"\""},
         {{"18", "is 18, expected a text in quotes"}}},
        {19,
         "a text (the credits text of a letter)",
         {"\"\""},
         {{"{ a = 1 }", "is a table, expected a text in quotes"}}},
        {20,
         "a text (the closing of every letter)",
         {"\"\""},
         {{"false", "is false, expected a text in quotes"}}},
        {21,
         "a text without %s (the days warning at logon and logoff)",
         {"\"100%% sure, {ZANCLUSER}\"", "\"%d %\"", "\"\""},
         {{"\"%s days\"",
           "holds one %s, expected a text without %s (the days warning at logon and logoff)"},
          {"21", "is 21, expected a text in quotes"}}},
        {22,
         "a text without %s (the credits warning at logon and logoff)",
         {"\"%%s\""},
         {{"\"%s and %s\"",
           "holds 2 %s, expected a text without %s (the credits warning at logon and logoff)"}}},
        {23,
         "a text with one %s (the warning of the minutes left today)",
         {"\"%s\"", "\"%%s is %s%%\""},
         {{"\"no minutes\"",
           "holds no %s, expected a text with one %s (the warning of the minutes left today)"},
          {"\"%%s\"",
           "holds no %s, expected a text with one %s (the warning of the minutes left today)"},
          {"\"%s of %s\"",
           "holds 2 %s, expected a text with one %s (the warning of the minutes left today)"}}},
        {24,
         "a text with one %s (the warning of the minutes left on this call)",
         {"\"CALL %s\""},
         {{"\"CALL\"",
           "holds no %s, expected a text with one %s (the warning of the minutes "
           "left on this call)"},
          {"24", "is 24, expected a text in quotes"}}},
    };
    return cases;
}

// A fresh BBS whose prompt file holds entries, and what starting the module on it says.
struct StartOutcome {
    std::string error;  // "" when the start succeeded
    // The host calls as the recorder writes them, in the order made, such as
    // open_prompt_file("ZANTOK.MCV").
    std::vector<std::string> calls;
    bool running = false;
    // Whether the runtime held a current prompt file once the start had returned or failed.
    bool file_current = false;
};

// Takes the file's whole text, so a test can also put lines out of entry order. The directory is
// declared before the harness and so outlives it; what the tests need is copied into the outcome
// before both are gone.
StartOutcome start_with(const std::string& prompt_text) {
    TempDir dir;
    write_text(dir.path() / "ZANTOK.MCV", prompt_text);
    ModuleHarness harness(dir.path());
    StartOutcome outcome;
    // A refused start becomes a message here instead of an exception that ends the test, so the
    // state it left behind can still be looked at.
    outcome.error = error_of([&] { harness.start(); });
    // Copied before the shutdown below, so the list holds the calls of the start and none of the
    // shutdown's.
    outcome.calls = harness.recorder().calls();
    outcome.running = harness.runtime().module_running();
    outcome.file_current = harness.runtime().prompts().current() != nullptr;
    // A refused start leaves no running module to shut down.
    if (outcome.running)
        harness.shutdown();
    return outcome;
}

// Values go in as raw TOML, so a text must bring its own quotes: entry 8 with 2000 becomes the
// line "8 = 2000". One line for each entry, in entry order, is what line_of counts on.
std::string prompt_file_of(const PromptEntries& entries) {
    std::string text;
    for (const auto& [entry, value] : entries) text += std::to_string(entry) + " = " + value + "\n";
    return text;
}

std::set<int> entry_numbers(std::span<const ModulePromptEntry> rules) {
    std::set<int> numbers;
    for (const ModulePromptEntry& rule : rules) numbers.insert(rule.entry);
    return numbers;
}

// Ties four lists together through the module's table: the cases above, the standard entries, the
// demo file and the table itself. The loops over entry_cases() below can claim to cover each entry
// because of the first comparison.
TEST(ModulePromptsTest, TheCasesTheDemoFileAndTheStandardFileCoverExactlyTheModulesEntries) {
    std::set<int> cases;
    for (const EntryCase& c : entry_cases()) cases.insert(c.entry);
    const std::set<int> table = entry_numbers(module_prompt_entries());
    EXPECT_EQ(cases, table);

    std::set<int> standard;
    for (const auto& [entry, value] : standard_prompt_entries()) standard.insert(entry);
    EXPECT_EQ(standard, table);

    TempDir dir;
    // A copy is opened, so the test works in its own directory and leaves the demo directory
    // alone.
    fs::copy_file(fs::path(ZANTOK_DEMO_DIR) / "ZANTOK.MCV", dir.path() / "ZANTOK.MCV");
    RuntimeOptions options;
    options.directory = dir.path();
    Runtime runtime(options);
    // No module is started here; opening the file is enough to have it checked, and an empty
    // message means it was taken.
    EXPECT_EQ(error_of([&] { runtime.open_prompt_file("ZANTOK.MCV"); }), "");
    std::set<int> demo;
    for (int16_t entry : runtime.prompts().entries()) demo.insert(entry);
    EXPECT_EQ(demo, table);
}

// Each entry left out stops the start at its first step, before anything else is opened or read.
TEST(ModulePromptsTest, AnEntryLeftOutStopsTheStartNamingItAndWhatItMustHold) {
    for (const EntryCase& c : entry_cases()) {
        SCOPED_TRACE("entry " + std::to_string(c.entry));
        PromptEntries entries = standard_prompt_entries();
        entries.erase(c.entry);
        const StartOutcome outcome = start_with(prompt_file_of(entries));
        // A missing entry has no line to point to, so this message goes from the file name
        // straight to the entry, unlike the one for a bad value.
        EXPECT_EQ(outcome.error, "ZANTOK.MCV: entry " + std::to_string(c.entry) +
                                     " is missing; expected " + c.expected_when_missing);
        // A single recorded call shows that the start ended at the prompt file and went on to
        // nothing else.
        EXPECT_EQ(outcome.calls, std::vector<std::string>{"open_prompt_file(\"ZANTOK.MCV\")"});
        EXPECT_FALSE(outcome.running);
        EXPECT_FALSE(outcome.file_current);
    }
}

TEST(ModulePromptsTest, AnEntryOfTheWrongKindOrBeyondItsBoundsStopsTheStartNamingItsLine) {
    for (const EntryCase& c : entry_cases()) {
        for (const Refusal& refusal : c.refused) {
            SCOPED_TRACE("entry " + std::to_string(c.entry) + " = " + refusal.value);
            PromptEntries entries = standard_prompt_entries();
            entries[c.entry] = refusal.value;
            const StartOutcome outcome = start_with(prompt_file_of(entries));
            EXPECT_EQ(outcome.error, "ZANTOK.MCV line " +
                                         std::to_string(line_of(entries, c.entry)) + ": entry " +
                                         std::to_string(c.entry) + " " + refusal.says);
            EXPECT_EQ(outcome.calls, std::vector<std::string>{"open_prompt_file(\"ZANTOK.MCV\")"});
            EXPECT_FALSE(outcome.running);
        }
    }
}

// The counterpart of the refusals: both ends of a range are inside it. Entry 8 takes 0 and 1000,
// while -1 and 1001 are refused above.
TEST(ModulePromptsTest, EveryValueWithinAnEntrysKindAndBoundsIsTaken) {
    for (const EntryCase& c : entry_cases()) {
        for (const std::string& value : c.accepted) {
            SCOPED_TRACE("entry " + std::to_string(c.entry) + " = " + value);
            PromptEntries entries = standard_prompt_entries();
            entries[c.entry] = value;
            const StartOutcome outcome = start_with(prompt_file_of(entries));
            EXPECT_EQ(outcome.error, "");
            EXPECT_TRUE(outcome.running);
        }
    }
}

// Faults are named by line, as the operator reads the file; a missing entry only after them.
TEST(ModulePromptsTest, TheFirstFaultByLineIsNamedAndAMissingEntryAfterAnyFault) {
    // Entry 18 stays missing in all three files below. Entry 15 is taken out so that it can be put
    // on the first line without being given twice, which TOML forbids.
    PromptEntries rest = standard_prompt_entries();
    rest.erase(15);
    rest.erase(18);
    rest[8] = "2000";
    const std::string file = "15 = 61\n" + prompt_file_of(rest);
    EXPECT_EQ(start_with(file).error,
              "ZANTOK.MCV line 1: entry 15 is 61, expected a whole number from 0 to 60");
    EXPECT_EQ(start_with("15 = 10\n" + prompt_file_of(rest)).error,
              "ZANTOK.MCV line " + std::to_string(line_of(rest, 8) + 1) +
                  ": entry 8 is 2000, expected a whole number from 0 to 1000");
    // With both values in range no faulty line is left, and the missing entry 18 is named at last.
    rest[8] = "7";
    EXPECT_EQ(start_with("15 = 10\n" + prompt_file_of(rest)).error,
              "ZANTOK.MCV: entry 18 is missing; expected a text (the days text of a letter)");
}

// Entries the module does not read are the operator's own business.
TEST(ModulePromptsTest, EntriesTheModuleDoesNotReadAreLeftAlone) {
    // None of 1, 16 and 99 is in the module's table. A list and a text with two %s show that
    // neither kind nor placeholders are checked for such entries.
    PromptEntries entries = standard_prompt_entries();
    entries[1] = "\"a note\"";
    entries[16] = "[1, 2]";
    entries[99] = "\"%s %s\"";
    EXPECT_EQ(start_with(prompt_file_of(entries)).error, "");
}

// A prompt read as the recorder shows it, "yes_no_option(6)" or "numeric_option(5, 0, 20000000)":
// the routine and its numbers. (Read by hand: GCC 12 warns of std::regex's insides in release
// builds with the sanitizers.)
struct PromptRead {
    std::string routine;
    std::vector<long> numbers;
};

// Gives nothing for a call whose arguments are not all whole numbers, such as
// open_prompt_file("ZANTOK.MCV"). A result holds at least one number, because each return of one
// follows a push_back; the test below reads numbers[0] on that ground.
std::optional<PromptRead> prompt_read(const std::string& call) {
    const size_t open = call.find('(');
    if (open == std::string::npos || !call.ends_with(")"))
        return std::nullopt;
    PromptRead read{call.substr(0, open), {}};
    // Drops the routine, the opening bracket and the closing one: "yes_no_option(6)" has 16
    // characters with the bracket at 13, so 16 - 13 - 2 leaves the one character "6".
    std::string_view rest = std::string_view(call).substr(open + 1, call.size() - open - 2);
    for (;;) {
        long number = 0;
        auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
        // Also ends the parse for empty brackets and for a separator with nothing after it, since
        // from_chars finds no digits in an empty range.
        if (error != std::errc())
            return std::nullopt;
        read.numbers.push_back(number);
        rest.remove_prefix(static_cast<size_t>(end - rest.data()));
        if (rest.empty())
            return read;
        if (!rest.starts_with(", "))
            return std::nullopt;
        // Steps over the comma and the space, because from_chars does not skip leading blanks. "5,
        // 0, 20000000" is read in three rounds.
        rest.remove_prefix(2);
    }
}

// The table speaks for the module: every setting start-up reads is in it, read as the table says.
TEST(ModulePromptsTest, TheModuleReadsItsSettingsAsTheTableDescribesThem) {
    const StartOutcome outcome = start_with(prompt_file_of(standard_prompt_entries()));
    ASSERT_EQ(outcome.error, "");
    // These routines are called with the entry number alone; the ranged ones below also pass the
    // lowest and highest value, so the count of numbers is part of the match.
    const std::set<std::string> plain_reads = {"option_text_copy", "prompt_text", "yes_no_option"};
    const std::set<std::string> ranged_reads = {"numeric_option", "long_option"};
    int reads = 0;
    for (const std::string& call : outcome.calls) {
        const std::optional<PromptRead> read = prompt_read(call);
        // Calls that do not parse, or whose first number is negative and so no entry, are passed
        // over rather than failed.
        if (!read || read->numbers[0] < 0)
            continue;
        const bool ranged = ranged_reads.contains(read->routine) && read->numbers.size() == 3;
        if (!ranged && !(plain_reads.contains(read->routine) && read->numbers.size() == 1))
            continue;
        ++reads;
        SCOPED_TRACE(call);
        const int entry = static_cast<int>(read->numbers[0]);
        const ModulePromptEntry* rule = nullptr;
        for (const ModulePromptEntry& candidate : module_prompt_entries())
            if (candidate.entry == entry)
                rule = &candidate;
        // An assertion, not an expectation, because rule is followed right below.
        ASSERT_NE(rule, nullptr);
        if (ranged) {
            EXPECT_EQ(rule->kind, PromptEntryKind::whole_number);
            // The bounds the module passes at run time must be those the table checked the file
            // against, or a value could pass one and not the other.
            EXPECT_EQ(rule->lo, read->numbers[1]);
            EXPECT_EQ(rule->hi, read->numbers[2]);
        } else if (read->routine == "yes_no_option") {
            EXPECT_EQ(rule->kind, PromptEntryKind::yes_no);
        } else {
            EXPECT_EQ(rule->kind, PromptEntryKind::text);
        }
    }
    // Keeps the loop from passing with nothing matched. It counts calls, not different entries:
    // one for option 2, eleven for 5 to 15 and one for entry 4. An entry read twice would also
    // change it.
    EXPECT_EQ(reads, 13);  // options 2, 5 to 15 and entry 4
}

}  // namespace
}  // namespace zantok::testing

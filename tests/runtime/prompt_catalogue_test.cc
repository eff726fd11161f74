// The prompt files: entries read by type and bounds, the select/restore stack, text lifetimes.
#include "runtime/prompt_catalogue.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "runtime/runtime.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/error_of.h"

namespace zantok::testing {
namespace {

// Only the directory is set here; the other options keep their defaults. The fixture's own runtime
// and the ones a test builds for itself both start from this.
RuntimeOptions options_on(const std::filesystem::path& directory) {
    RuntimeOptions options;
    options.directory = directory;
    return options;
}

// GoogleTest builds a new fixture object for each test, so a test starts with its own directory
// and a runtime with no prompt file opened by another test.
class PromptCatalogueTest : public ::testing::Test {
  protected:
    // Writes a prompt file of the given text and opens it.
    PromptFileHandle open_file(const std::string& name, const std::string& text) {
        // The text has to be on disk before the open, which looks the bare name up in the
        // runtime's directory. A second call with the same name replaces the file's text and opens
        // it once more.
        write_text(dir_.path() / name, text);
        return runtime_.open_prompt_file(name.c_str());
    }

    // The order of these two members matters: runtime_ is initialised from dir_.path(), so dir_
    // must be declared first. Destruction runs the other way round, so the runtime is gone before
    // its directory is.
    TempDir dir_;
    Runtime runtime_{options_on(dir_.path())};
};

TEST_F(PromptCatalogueTest, EachReadGivesItsTypeOfEntry) {
    // The handle is dropped because opening a file already makes it the current one, which the
    // reads below use.
    open_file("READS.MCV",
              "# settings\n"
              "2 = \"NOWARN\"\n"
              "5 = 20000000\n"
              "6 = true\n"
              "7 = false\n"
              "8 = 0\n"
              "15 = -3\n"
              "17 = \"\"\"\n"
              "Dear user,\n"
              "  your class runs out.\n"
              "\"\"\"\n"
              "18 = ''\n");
    EXPECT_STREQ(runtime_.option_text_copy(2), "NOWARN");
    // Bounds are inclusive: 20000000 is the entry's value and the upper bound at once, as 0 is the
    // value and the lower bound for entry 8 below.
    EXPECT_EQ(runtime_.long_option(5, 0, 20000000), 20000000);
    EXPECT_EQ(runtime_.yes_no_option(6), 1);
    EXPECT_EQ(runtime_.yes_no_option(7), 0);
    EXPECT_EQ(runtime_.numeric_option(8, 0, 1000), 0);
    EXPECT_EQ(runtime_.numeric_option(15, -5, 60), -3);
    // TOML drops a line break that comes right after the opening quotes but keeps the one before
    // the closing quotes, so the text starts at "Dear user," and ends in a newline. The
    // indentation of the second line stays.
    EXPECT_STREQ(runtime_.prompt_text(17), "Dear user,\n  your class runs out.\n");
    EXPECT_STREQ(runtime_.prompt_text(18), "");
    EXPECT_EQ(runtime_.prompts().entries(), (std::vector<int16_t>{2, 5, 6, 7, 8, 15, 17, 18}));
    // entry_text gives an entry of any of these types as text: true comes back as "yes" and a
    // number as its digits. An entry the file lacks, such as 3, is an empty optional here and not
    // an error, unlike in the typed reads.
    EXPECT_EQ(runtime_.prompts().entry_text(6), "yes");
    EXPECT_EQ(runtime_.prompts().entry_text(5), "20000000");
    EXPECT_EQ(runtime_.prompts().entry_text(3), std::nullopt);
}

// Every way a prompt file can fail to give the module its value is one HostError that names the
// file, the line (or that there is none), the entry and what was expected. These files are not
// the module's own, which is refused whole when opened (module_prompts_test.cc): each read checks.
TEST_F(PromptCatalogueTest, ABadEntryIsOneErrorNamingFileLineEntryAndExpectation) {
    // The read takes the runtime as a parameter, so that the table can be built once while each
    // case runs on a runtime of its own. What the read returns is ignored; only its error counts.
    struct Case {
        const char* what;
        std::string file;
        std::function<void(Runtime&)> read;
        std::string message;
    };
    const Case cases[] = {
        {"above the bounds", "5 = 1\n8 = 2000\n", [](Runtime& r) { r.numeric_option(8, 0, 1000); },
         "READS.MCV line 2: entry 8 is 2000, expected a whole number from 0 to 1000"},
        {"below the bounds", "8 = -1\n", [](Runtime& r) { r.numeric_option(8, 0, 1000); },
         "READS.MCV line 1: entry 8 is -1, expected a whole number from 0 to 1000"},
        {"beyond 16 bits", "15 = 70000\n", [](Runtime& r) { r.numeric_option(15, 0, 60); },
         "READS.MCV line 1: entry 15 is 70000, expected a whole number from 0 to 60"},
        {"long above the bounds", "\n\n5 = 20000001\n",
         [](Runtime& r) { r.long_option(5, 0, 20000000); },
         "READS.MCV line 3: entry 5 is 20000001, expected a whole number from 0 to 20000000"},
        {"text for a number", "8 = \"seven\"\n", [](Runtime& r) { r.numeric_option(8, 0, 1000); },
         "READS.MCV line 1: entry 8 is the text \"seven\", expected a whole number from 0 to "
         "1000"},
        {"fraction for a number", "5 = 1.5\n", [](Runtime& r) { r.long_option(5, 0, 100); },
         "READS.MCV line 1: entry 5 is the number 1.5, expected a whole number from 0 to 100"},
        {"number for yes/no", "6 = 1\n", [](Runtime& r) { r.yes_no_option(6); },
         "READS.MCV line 1: entry 6 is 1, expected yes or no (true or false)"},
        {"text for yes/no", "6 = \"yes\"\n", [](Runtime& r) { r.yes_no_option(6); },
         "READS.MCV line 1: entry 6 is the text \"yes\", expected yes or no (true or false)"},
        {"yes/no for a prompt text", "17 = true\n", [](Runtime& r) { r.prompt_text(17); },
         "READS.MCV line 1: entry 17 is true, expected a text in quotes"},
        {"list for an option text", "2 = [\"A\", \"B\"]\n",
         [](Runtime& r) { r.option_text_copy(2); },
         "READS.MCV line 1: entry 2 is a list, expected a text in quotes"},
        {"NUL inside a text", "4 = \"a\\u0000b\"\n", [](Runtime& r) { r.prompt_text(4); },
         "READS.MCV line 1: entry 4 holds a NUL character, expected a text without one"},
        {"missing number", "5 = 100\n", [](Runtime& r) { r.numeric_option(8, 0, 1000); },
         "READS.MCV: there is no line for entry 8, expected a whole number from 0 to 1000"},
        {"missing yes/no", "", [](Runtime& r) { r.yes_no_option(9); },
         "READS.MCV: there is no line for entry 9, expected yes or no (true or false)"},
        {"missing text", "17 = \"x\"\n", [](Runtime& r) { r.prompt_text(18); },
         "READS.MCV: there is no line for entry 18, expected a text in quotes"},
        {"bounds that hold nothing", "8 = 5\n", [](Runtime& r) { r.numeric_option(8, 10, 5); },
         "numeric_option: entry 8 is asked for within 10 to 5, bounds that hold no number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new runtime for each case means the only file open is this case's READS.MCV, even
        // though the name is the same every time.
        Runtime runtime(options_on(dir_.path()));
        write_text(dir_.path() / "READS.MCV", c.file);
        runtime.open_prompt_file("READS.MCV");
        EXPECT_EQ(error_of([&] { c.read(runtime); }), c.message);
    }
}

TEST_F(PromptCatalogueTest, AFileThatCannotServeIsRefusedWhenOpened) {
    struct Case {
        const char* what;
        std::string name;
        std::optional<std::string> file;  // none: the file is not there
        std::string message;              // the start of the message
    };
    const Case cases[] = {
        {"missing", "ZANTOK.MCV", std::nullopt,
         "ZANTOK.MCV cannot be read: there is no such file in " + dir_.path().string()},
        {"not TOML", "ZANTOK.MCV", "5 = 100\n8 = = 7\n", "ZANTOK.MCV line 2: "},
        {"unterminated text", "ZANTOK.MCV", "5 = 100\n\n17 = \"Dear user\n", "ZANTOK.MCV line 3: "},
        {"a key that is no entry number", "ZANTOK.MCV", "5 = 1\nname = \"x\"\n",
         "ZANTOK.MCV line 2: the key \"name\" is not an entry number, expected a whole number "
         "from 0 to 32767"},
        {"the first bad key by line, not by name", "ZANTOK.MCV", "5 = 1\nzeta = 1\nalpha = 2\n",
         "ZANTOK.MCV line 2: the key \"zeta\""},
        {"an entry number beyond 16 bits", "ZANTOK.MCV", "40000 = 1\n",
         "ZANTOK.MCV line 1: the key \"40000\" is not an entry number"},
        {"an entry given twice", "ZANTOK.MCV", "5 = 1\n05 = 2\n",
         "ZANTOK.MCV line 2: entry 5 is given a second time"},
        {"a directory part", "../ZANTOK.MCV", std::nullopt, "open_prompt_file: the name"},
        {"a subdirectory", "sub/ZANTOK.MCV", "5 = 1\n", "open_prompt_file: the name"},
        {"dots", "..", std::nullopt, "open_prompt_file: the name"},
        {"a directory", "sub", std::nullopt,
         "sub cannot be read: it is not a regular file in " + dir_.path().string()},
    };
    // Two cases depend on this directory: one writes a file inside it, the other asks to open the
    // directory itself.
    std::filesystem::create_directory(dir_.path() / "sub");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A file left by the case before would otherwise still be there for a case that writes
        // none. Removing a file that does not exist is no error, so the first pass is fine too.
        std::filesystem::remove(dir_.path() / "ZANTOK.MCV");
        if (c.file)
            write_text(dir_.path() / c.name, *c.file);
        const std::string message = error_of([&] { runtime_.open_prompt_file(c.name.c_str()); });
        // Only the start is compared, as some expected messages stop before the detail that
        // follows. The full message is printed on a mismatch.
        EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
        // All cases share the fixture's runtime, so this holds only if no refused open so far has
        // left a file current.
        EXPECT_EQ(runtime_.prompts().current(), nullptr);
    }
}

TEST_F(PromptCatalogueTest, SelectAndRestoreNestAsAStack) {
    PromptFileHandle first = open_file("FIRST.MCV", "1 = \"first\"\n");
    PromptFileHandle second = open_file("SECOND.MCV", "1 = \"second\"\n");
    // The text is copied into a string at once, since the pointer from prompt_text lasts only
    // until the next prompt text is read.
    auto current = [&] { return std::string(runtime_.prompt_text(1)); };

    EXPECT_EQ(current(), "second");  // the file opened last is current
    runtime_.select_prompt_file(first);
    EXPECT_EQ(current(), "first");
    runtime_.select_prompt_file(second);
    EXPECT_EQ(current(), "second");
    // Selecting the file that is already current still adds a level. The three selects put aside
    // second, first and second in turn, so the three restores bring back second, first and second.
    runtime_.select_prompt_file(second);
    runtime_.restore_prompt_file();
    EXPECT_EQ(current(), "second");
    runtime_.restore_prompt_file();
    EXPECT_EQ(current(), "first");
    runtime_.restore_prompt_file();
    EXPECT_EQ(current(), "second");
    EXPECT_EQ(runtime_.prompts().selection_depth(), 0u);
    EXPECT_EQ(error_of([&] { runtime_.restore_prompt_file(); }),
              "restore_prompt_file: there is no select_prompt_file to undo");
    // The refused restore has changed nothing: the file current before it still is.
    EXPECT_EQ(current(), "second");
}

TEST_F(PromptCatalogueTest, ClosingLeavesNoFileCurrentAndRefusesWhatIsStillSelected) {
    PromptFileHandle first = open_file("FIRST.MCV", "1 = \"first\"\n");
    PromptFileHandle second = open_file("SECOND.MCV", "1 = \"second\"\n");

    runtime_.select_prompt_file(first);
    EXPECT_EQ(error_of([&] { runtime_.close_prompt_file(first); }),
              "close_prompt_file: FIRST.MCV is selected and not yet restored; "
              "restore_prompt_file first");
    // The second file is not current at this point, but it is the one the pending restore goes
    // back to, so closing it is refused as well.
    EXPECT_EQ(error_of([&] { runtime_.close_prompt_file(second); }),
              "close_prompt_file: SECOND.MCV is selected and not yet restored; "
              "restore_prompt_file first");
    runtime_.restore_prompt_file();

    // With the selection undone, second is current again, and closing a file that is not current
    // leaves it so.
    runtime_.close_prompt_file(first);
    EXPECT_STREQ(runtime_.prompt_text(1), "second");
    runtime_.close_prompt_file(second);
    EXPECT_EQ(runtime_.prompts().current(), nullptr);
    EXPECT_EQ(error_of([&] { runtime_.prompt_text(1); }), "prompt_text: no prompt file is current");
    EXPECT_EQ(error_of([&] { runtime_.numeric_option(1, 0, 1); }),
              "numeric_option: no prompt file is current");
    const std::string stale = "the handle is not that of an open prompt file";
    // A handle already closed and a null one get the same refusal from both close and select. The
    // search is for a part of the message, so what surrounds it is left open.
    EXPECT_NE(error_of([&] { runtime_.close_prompt_file(second); }).find(stale), std::string::npos);
    EXPECT_NE(error_of([&] { runtime_.select_prompt_file(first); }).find(stale), std::string::npos);
    EXPECT_NE(error_of([&] { runtime_.close_prompt_file(nullptr); }).find(stale),
              std::string::npos);
}

TEST_F(PromptCatalogueTest, APromptTextLastsUntilTheNextOneAndAnOptionTextForever) {
    PromptFileHandle file = open_file("FIRST.MCV",
                                      "2 = \"NOWARN\"\n"
                                      "5 = 100\n"
                                      "17 = \"opening\"\n"
                                      "18 = \"days\"\n");
    const char* opening = runtime_.prompt_text(17);
    char* key = runtime_.option_text_copy(2);
    // Other reads leave the last prompt text as it was.
    runtime_.long_option(5, 0, 200);
    // This makes another copy of the same entry, which must disturb neither the prompt text held
    // in opening nor the earlier copy in key.
    runtime_.option_text_copy(2);
    EXPECT_STREQ(opening, "opening");
    EXPECT_STREQ(runtime_.prompt_text(18), "days");

    // The option text belongs to the module now, and outlives the file it came from.
    key[0] = 'K';
    // The change made through key does not show here: each call hands out a fresh copy, not the
    // catalogue's own text.
    EXPECT_STREQ(runtime_.option_text_copy(2), "NOWARN");
    runtime_.close_prompt_file(file);
    // Had key pointed into the closed file's text, that memory would be free for these hundred
    // opens to reuse, each bringing in a longer text.
    for (int i = 0; i < 100; ++i) open_file("OTHER.MCV", "2 = \"other text that is longer\"\n");
    EXPECT_STREQ(key, "KOWARN");
}

TEST_F(PromptCatalogueTest, AChangedFileIsSeenWhenOpenedAgain) {
    PromptFileHandle old_file = open_file("CHANGING.MCV", "17 = \"old\"\n");
    write_text(dir_.path() / "CHANGING.MCV", "17 = \"new\"\n");
    // Reads are served from what was loaded at the open, so rewriting the file on disk does not
    // reach a handle that is already open.
    EXPECT_STREQ(runtime_.prompt_text(17), "old");
    PromptFileHandle new_file = runtime_.open_prompt_file("CHANGING.MCV");
    // Opening the same name twice gives two handles, each with the content of its own open. Both
    // stay usable side by side, as selecting the old one shows.
    EXPECT_NE(new_file, old_file);
    EXPECT_STREQ(runtime_.prompt_text(17), "new");
    runtime_.select_prompt_file(old_file);
    EXPECT_STREQ(runtime_.prompt_text(17), "old");
    runtime_.restore_prompt_file();
}

}  // namespace
}  // namespace zantok::testing

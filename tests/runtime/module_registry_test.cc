// Registration: the display name from the module-description file, the record, the variables.
#include "runtime/module_registry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "runtime/runtime.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/error_of.h"

namespace zantok::testing {
namespace {

// Two routines the registry test can tell apart by address; what it compares is the pointer found,
// not the text returned.
const char* first_text() {
    return "first";
}
const char* second_text() {
    return "second";
}

class ModuleRegistryTest : public ::testing::Test {
  protected:
    // Static, since it runs while the fixture's members are still being initialised.
    static RuntimeOptions options_on(const std::filesystem::path& directory) {
        RuntimeOptions options;
        options.directory = directory;
        options.date = "2026-12-22";
        options.time = "03:00:00";
        return options;
    }

    // Must stay above runtime_: members are initialised in this order, and runtime_ takes its
    // directory from dir_. Destruction runs the other way, so the directory outlasts the runtime.
    TempDir dir_;
    Runtime runtime_{options_on(dir_.path())};
};

TEST_F(ModuleRegistryTest, TheDisplayNameIsTheValueOfTheNameLine) {
    struct Case {
        const char* what;
        std::string file;
        std::string name;
    };
    // The first Name: line wins, its key matches in either case, and only the first colon divides
    // key from value. Blanks, tabs and the CR around the value are dropped, so "Name:  Warnings
    // \t\r\n" gives "Warnings". A name of 40 characters comes back uncut.
    const Case cases[] = {
        {"plain", "Name: Account Class Warnings\n", "Account Class Warnings"},
        {"after other keys, CRLF", "Description: warns\r\nName:  Warnings \t\r\nName: later\r\n",
         "Warnings"},
        {"key in another case", "NAME: Loud\n", "Loud"},
        {"colons in the value", "Name: Warnings: classes\n", "Warnings: classes"},
        {"no final line end", "Name: Last line", "Last line"},
        {"longer than the record holds", "Name: " + std::string(40, 'x') + "\n",
         std::string(40, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One runtime reads all the cases, so each call has to read the file again and not answer
        // with an earlier name.
        write_text(dir_.path() / "ZANTOK.MDF", c.file);
        EXPECT_EQ(runtime_.module_name_from_file("ZANTOK.MDF"), c.name);
    }
}

TEST_F(ModuleRegistryTest, AFileWithoutANameIsAnErrorNamingIt) {
    struct Case {
        const char* what;
        std::optional<std::string> file;
        std::string message;
        bool directory = false;  // ZANTOK.MDF is a directory
    };
    // "Names:" is not taken for the key, and a Name: line with only blanks is reported with its
    // line, here 2, instead of counting as absent.
    const Case cases[] = {
        {"missing", std::nullopt,
         "ZANTOK.MDF cannot be read: there is no such file in " + dir_.path().string()},
        {"a directory", std::nullopt,
         "ZANTOK.MDF cannot be read: it is not a regular file in " + dir_.path().string(), true},
        {"no Name: line", "Description: warns\nNames: not this\n",
         "ZANTOK.MDF has no Name: line, expected one such as \"Name: Account Class Warnings\""},
        {"an empty name", "Description: warns\nName:   \n",
         "ZANTOK.MDF line 2: the Name: line gives no name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before left, be it a file or the empty directory. With nothing
        // there, remove just returns false.
        std::filesystem::remove(dir_.path() / "ZANTOK.MDF");
        if (c.file)
            write_text(dir_.path() / "ZANTOK.MDF", *c.file);
        if (c.directory)
            std::filesystem::create_directory(dir_.path() / "ZANTOK.MDF");
        EXPECT_EQ(error_of([&] { runtime_.module_name_from_file("ZANTOK.MDF"); }), c.message);
    }
    // A name that leads out of the BBS directory is refused as well; the wording is left open.
    EXPECT_NE(error_of([&] { runtime_.module_name_from_file("../ZANTOK.MDF"); }), "");
}

TEST_F(ModuleRegistryTest, TheRecordIsKeptAndNumberedOnce) {
    ModuleRecord record{};
    EXPECT_EQ(runtime_.registry().module_number(), 0);
    EXPECT_EQ(runtime_.register_module(&record), 1);
    // Compares addresses: the registry keeps the caller's pointer, not a copy of the record.
    EXPECT_EQ(runtime_.registry().module_record(), &record);
    EXPECT_EQ(runtime_.registry().module_number(), 1);
    ModuleRecord other{};
    // A second registration is refused, and the check after it shows that the first record stays
    // in place.
    EXPECT_NE(error_of([&] { runtime_.register_module(&other); }), "");
    EXPECT_EQ(runtime_.registry().module_record(), &record);
    EXPECT_EQ(runtime_.host_slot3_routine(), &zantok_host_slot3_routine);
}

TEST_F(ModuleRegistryTest, TextVariablesAreKeptInOrderAndFoundByName) {
    runtime_.register_text_variable("ZANCLUSER", &first_text);
    runtime_.register_text_variable("ZANCLREAL", &second_text);
    ModuleRegistry& registry = runtime_.registry();
    // Registration order is kept, not sorted order, which would put ZANCLREAL first. The size is
    // asserted because the lines below index the list.
    ASSERT_EQ(registry.text_variables().size(), 2u);
    EXPECT_EQ(registry.text_variables()[0].first, "ZANCLUSER");
    EXPECT_EQ(registry.text_variables()[1].first, "ZANCLREAL");
    EXPECT_EQ(registry.find_text_variable("ZANCLREAL"), &second_text);
    EXPECT_EQ(registry.find_text_variable("ZANCLDAYS"), nullptr);
    // Lookup minds the case of a name, unlike the Name: key of the description file.
    EXPECT_EQ(registry.find_text_variable("zancluser"), nullptr);

    // Offered with the other routine, so that the lookup at the end can show the first one was not
    // replaced. The three refusals here leave the count at two.
    EXPECT_EQ(error_of([&] { runtime_.register_text_variable("ZANCLUSER", &second_text); }),
              "register_text_variable: text variable ZANCLUSER is registered already");
    EXPECT_NE(error_of([&] { runtime_.register_text_variable("", &first_text); }), "");
    EXPECT_NE(error_of([&] { runtime_.register_text_variable("ZANCLDAYS", nullptr); }), "");
    EXPECT_EQ(registry.find_text_variable("ZANCLUSER"), &first_text);
    EXPECT_EQ(registry.text_variables().size(), 2u);
}

}  // namespace
}  // namespace zantok::testing

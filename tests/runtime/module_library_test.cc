// Loading a module library: the entry found, and clear refusals of what cannot serve.
#include "runtime/module_library.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/host_error.h"
#include "tests/support/bbs_fixture.h"

namespace zantok::testing {
namespace {

TEST(ModuleLibraryTest, TheModuleLibraryGivesItsEntry) {
    ModuleLibrary library(ZANTOK_LIBRARY);
    EXPECT_NE(library.entry(), nullptr);
    EXPECT_EQ(library.path(), ZANTOK_LIBRARY);
    // A second load of the same library finds the same code.
    ModuleLibrary again(ZANTOK_LIBRARY);
    EXPECT_EQ(again.entry(), library.entry());
}

TEST(ModuleLibraryTest, WhatCannotServeIsRefusedNamingThePathAndTheReason) {
    TempDir dir;
    write_text(dir.path() / "notes.so", "this is a text file\n");
    struct Case {
        std::string path;
        std::string start;   // the message starts so
        std::string reason;  // and holds the loader's reason
    };
    const Case cases[] = {
        {(dir.path() / "missing.so").string(),
         "cannot load the module library " + (dir.path() / "missing.so").string() + ": ",
         "No such file"},
        {(dir.path() / "notes.so").string(),
         "cannot load the module library " + (dir.path() / "notes.so").string() + ": ", "notes.so"},
        // A real library that is no module: the C math library has no _INIT__ZANTOK.
        {"libm.so.6", "the module library libm.so.6 has no entry _INIT__ZANTOK: ", "_INIT__ZANTOK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            ModuleLibrary library(c.path);
            ADD_FAILURE() << "loaded";
        } catch (const HostError& error) {
            const std::string message = error.what();
            EXPECT_EQ(message.substr(0, c.start.size()), c.start) << message;
            EXPECT_NE(message.find(c.reason, c.start.size()), std::string::npos) << message;
        }
    }
}

}  // namespace
}  // namespace zantok::testing

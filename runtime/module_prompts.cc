// The entries the module reads from its prompt file ZANTOK.MCV, and what each must hold.
#include "runtime/module_prompts.h"

#include <array>

namespace zantok {

namespace {

using Kind = PromptEntryKind;

// A constant table pairs each prompt entry with how it is read and what it must satisfy, and one
// function hands it out as a read-only view. Each row gives the entry number, kind, lowest and
// highest value, count of %s places and purpose. The bounds matter only for whole numbers and the
// count only for screen prompts; elsewhere they stay 0. Numbers ascend with gaps (1, 3 and 16 are
// absent), so a position is not an entry number: entry 17 sits at index 13.
constexpr std::array<ModulePromptEntry, 21> entries{{
    {2, Kind::text, 0, 0, 0, "the key whose holders get no letter and no logon or logoff warning"},
    {4, Kind::text, 0, 0, 0, "the topic of every letter"},
    {5, Kind::whole_number, 0, 20000000, 0, "the credits at or below which a user is warned"},
    {6, Kind::yes_no, 0, 0, 0, "whether to show the warning at logon"},
    {7, Kind::yes_no, 0, 0, 0, "whether to show the warning at logoff"},
    {8, Kind::whole_number, 0, 1000, 0, "the days left at or below which a user is warned"},
    {9, Kind::yes_no, 0, 0, 0, "whether to write a line to ZANTOK.LOG for each letter"},
    {10, Kind::yes_no, 0, 0, 0, "whether to warn about credits in classes with the credit bit"},
    {11, Kind::yes_no, 0, 0, 0, "whether to send a letter every night while a user stays low"},
    {12, Kind::yes_no, 0, 0, 0, "whether to mark each letter with the flag value 16"},
    {13, Kind::yes_no, 0, 0, 0, "whether to add the days text to a letter"},
    {14, Kind::yes_no, 0, 0, 0, "whether to add the credits text to a letter"},
    {15, Kind::whole_number, 0, 60, 0,
     "the minutes left at or below which on-line users are warned"},
    {17, Kind::text, 0, 0, 0, "the opening of a letter when the class has no letter file"},
    {18, Kind::text, 0, 0, 0, "the days text of a letter"},
    {19, Kind::text, 0, 0, 0, "the credits text of a letter"},
    {20, Kind::text, 0, 0, 0, "the closing of every letter"},
    {21, Kind::screen_prompt, 0, 0, 0, "the days warning at logon and logoff"},
    {22, Kind::screen_prompt, 0, 0, 0, "the credits warning at logon and logoff"},
    {23, Kind::screen_prompt, 0, 0, 1, "the warning of the minutes left today"},
    {24, Kind::screen_prompt, 0, 0, 1, "the warning of the minutes left on this call"},
}};

}  // namespace

// The view points into the constant table, which lasts as long as the program, so callers may keep
// it.
std::span<const ModulePromptEntry> module_prompt_entries() {
    return entries;
}

}  // namespace zantok

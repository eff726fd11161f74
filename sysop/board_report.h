// The figures of zantok report: the board at a glance, as counts read from the BBS's files and
// from the module's own preview of tonight.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/host_clock.h"
#include "sysop/due_list.h"

namespace zantok {

class Runtime;

// How many accounts name one class.
struct ClassCount {
    std::string name;  // as the class record spells it, or as the first account naming it did
    int64_t accounts = 0;
    bool has_record = true;  // false: accounts name the class, bbsclas.dat holds no record of it
};

// The stored days left of the accounts, counted as they are: no rule of the module's is applied.
// The horizons hold each other (within 14 counts those within 7 too); an account counts in them
// with 1 day left and up, and only when its class's days run out (class_days not -1, or no class
// record).
struct DaysRunningOut {
    static constexpr std::array<int, 3> horizons{7, 14, 30};
    std::array<int64_t, 3> within{};  // within[i]: 1 to horizons[i] days left
    int64_t no_days_left = 0;         // 0 days left, in a class whose days run out
    int64_t never_run_out = 0;        // in a class whose class_days is -1
};

// Letters the mail store holds of one date.
struct NightLetters {
    CalendarDate date;
    int64_t letters = 0;
};

// The accounts' classes after the class records: at most this many names that no record holds
// are shown one by one; the accounts of any further such names are counted together.
inline constexpr size_t most_unrecorded_classes = 20;
// The nights the report shows, ending with its own date.
inline constexpr int report_nights = 30;

struct BoardFigures {
    CalendarDate date;  // the report's night
    int64_t accounts = 0;
    // Every class record in key order, then the classes accounts name that have no record, in
    // the order the accounts first name them.
    std::vector<ClassCount> classes;
    int64_t accounts_in_further_classes = 0;  // of unrecorded names past the first 20
    DaysRunningOut days;
    DueCounts due;                     // tonight, as the module's own preview of it tells
    std::vector<NightLetters> nights;  // report_nights dates ending with date, oldest first
};

// Counts the accounts per class and their days left, in one walk of accounts.dat and one read of
// bbsclas.dat (not created when missing: then no account's class has a record). The room taken
// grows with the classes, not with the accounts. The runtime's store must have accounts.dat.
void count_accounts(Runtime& runtime, BoardFigures& figures);

// Counts the letters of mail.dat by the date of their header, for the report_nights nights
// ending with figures.date; a night without letters counts 0. Reads headers only, one at a time;
// nothing when mail.dat does not exist (it is not created).
void count_letters_per_night(Runtime& runtime, BoardFigures& figures);

// "YYYY-MM-DD".
std::string date_text(const CalendarDate& date);

}  // namespace zantok

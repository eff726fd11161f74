// The nights the host has kept, by date, so that a date's night is not run twice by mistake.
#pragma once

#include <optional>
#include <string>

namespace zantok {

class Runtime;

// The host's record of kept nights is a file of its own, nights.dat (SQLite), not one of the
// module's: it is attached to the keyed store's connection and written inside the night's one
// transaction, so that it commits with the night or not at all. It is a file apart from the
// account database so that a night still writes nothing there: a process reading accounts.dat
// all night long stops no night. One row per date: the time of the last kept night of it.
inline constexpr const char* kept_nights_file_name = "nights.dat";

// A date as the record keys it: the host clock's date when the night began, "YYYY-MM-DD", and
// the time then, "HH:MM:SS".
struct NightMoment {
    std::string date;
    std::string time;
    bool operator==(const NightMoment&) const = default;
};

// The host clock's moment now, as a night beginning now is recorded.
NightMoment night_moment(Runtime& runtime);

// Attaches nights.dat to the keyed store's connection, making it and its table when missing;
// nothing once attached. Like the mail store it must be attached before the night begins.
void attach_kept_nights(Runtime& runtime);

// Records the night of moment as kept, replacing an earlier one of the same date. It must run
// inside the night's open transaction (between the keyed store's begin_night and end_night) once
// attach_kept_nights has run; a HostError says why when it cannot be written, which fails the
// night.
void record_kept_night(Runtime& runtime, const NightMoment& moment);

// The time at which the last kept night of date began, or nothing when none of that date was
// kept. It reads on a connection of its own and makes nothing: a BBS that never kept a night has
// no nights.dat.
std::optional<std::string> kept_night_time(Runtime& runtime, const std::string& date);

// The date and time of the kept night of the latest date, or nothing when no night was kept. It
// reads on a connection of its own and makes nothing, as kept_night_time does.
std::optional<NightMoment> latest_kept_night(Runtime& runtime);

}  // namespace zantok

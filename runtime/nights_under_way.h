// The nights begun and not yet ended, each marked by a file of the BBS directory, so that a night
// cut short (its process killed, the machine stopped) is told once at the next start, and a night
// still at work in another process is left to it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "runtime/host_process.h"
#include "runtime/kept_nights.h"

namespace zantok {

class NightsFile;
class Runtime;

// A night's marker is an empty file named after the night: nights.dat-night_NUMBER_DATE_HH.MM.SS_
// and its process (HostProcess::text), so that making it writes no data: a full disk still takes
// it, and the night goes as far as its first write that needs room. It is made (and its directory
// synced) before the night's transaction begins, and removed once the night has ended, kept or
// failed. A night is kept exactly when its transaction records its number in nights.dat's ended
// table: a marker whose number is there belongs to a kept night, whose process stopped before it
// could remove it. Any other marker whose process no longer runs belongs to a night cut short.
inline constexpr const char* night_marker_prefix = "nights.dat-night_";

// The summary of the audit entry of a night that was cut short:
// "ZANTOK: the night of 2026-12-22 begun at 03:00:00 was interrupted; nothing of it was kept".
std::string interrupted_night_summary(const NightMoment& night);

// A night as its marker names it.
struct MarkedNight {
    int64_t number = 0;
    NightMoment began;
    HostProcess process;

    std::string file_name() const;
    // Nothing for a name that is not a marker's.
    static std::optional<MarkedNight> parse(const std::string& file_name);
};

// A night this process runs, marked from construction on. While the object lives the night
// counts as at work in this process too, so that no runtime of this process takes it for a night
// cut short.
class NightUnderWay {
  public:
    // Marks the night of moment as night number (next_night_number); a HostError says why the
    // marker cannot be made.
    NightUnderWay(Runtime& runtime, int64_t number, const NightMoment& moment);
    ~NightUnderWay();
    NightUnderWay(const NightUnderWay&) = delete;
    NightUnderWay& operator=(const NightUnderWay&) = delete;

    // The night's number, also the batch of what it holds for the files.
    int64_t number() const { return night_.number; }

    // Records the night as ended inside its transaction (the keyed store's connection, nights.dat
    // attached), just before the commit, so that it counts as ended exactly when it is kept. A
    // HostError (said through the store) fails the night.
    void end_in_night(Runtime& runtime) const;
    // Removes the marker once the night has ended, kept or failed (and told so). Never throws: a
    // marker that stays is settled at the next start (as kept, or as cut short, which for a
    // failed night is true as well).
    void remove_marker() const noexcept;

  private:
    std::filesystem::path marker_;
    MarkedNight night_;
    // The BBS directory's, by which this process knows the night as its own.
    dev_t directory_device_ = 0;
    ino_t directory_inode_ = 0;
};

// The number for a night about to begin: above every number nights.dat knows of.
int64_t next_night_number(NightsFile& nights);

// The markers of the BBS: each whose night was kept is removed; each whose night was cut short
// (its process no longer runs it) becomes an audit entry saying that it was interrupted, dated by
// the host clock, held (runtime/held_appends.h) in the transaction that records the night as
// ended, so that it is told exactly once (runtime/append_held.h appends it), and is then removed.
// A marker of a process of another process namespace of this boot is left alone, since its id
// tells nothing here. Every change is made holding nights.dat's write lock. The night still at
// work, if one is, is returned. A HostError says why the markers cannot be settled.
std::optional<MarkedNight> settle_nights_under_way(Runtime& runtime, NightsFile& nights);

}  // namespace zantok

// What earlier nights left unfinished, settled before anything else is appended: the nights cut
// short told in the audit trail, and the appends of kept nights made.
#include "runtime/earlier_nights.h"

#include "runtime/append_held.h"
#include "runtime/nights_file.h"

namespace zantok {

std::optional<MarkedNight> settle_earlier_nights(Runtime& runtime) {
    std::optional<NightsFile> nights = NightsFile::open_existing(runtime);
    if (!nights)
        return std::nullopt;
    return settle_earlier_nights(runtime, *nights);
}

std::optional<MarkedNight> settle_earlier_nights(Runtime& runtime, NightsFile& nights) {
    if (!nights.has_night_tables())
        return std::nullopt;
    std::optional<MarkedNight> at_work = settle_nights_under_way(runtime, nights);
    append_held(runtime, nights);
    return at_work;
}

}  // namespace zantok

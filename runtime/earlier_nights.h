// What earlier nights left unfinished, settled before anything else is appended: the nights cut
// short told in the audit trail, and the appends of kept nights made.
#pragma once

#include <optional>

#include "runtime/nights_under_way.h"

namespace zantok {

class NightsFile;
class Runtime;

// Settles the markers of nights under way (runtime/nights_under_way.h, settle_nights_under_way:
// a night cut short is told, once) and then appends what kept transactions hold for the files
// (runtime/append_held.h), each once. The runtime does it as it starts (not in a preview, which
// writes nothing), and every kept night before it begins, so that the files keep the order in
// which things happened. A BBS without nights.dat, or with one made before the host held appends,
// has nothing to settle and is not written. The night still at work in a process, if one is, is
// returned. A HostError says what cannot be settled and why.
std::optional<MarkedNight> settle_earlier_nights(Runtime& runtime);
std::optional<MarkedNight> settle_earlier_nights(Runtime& runtime, NightsFile& nights);

}  // namespace zantok

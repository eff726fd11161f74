// How a benchmark reads the night in the JSON view of `zantok serve`: loosely, by the events'
// names, so that it still reads a board that tells the night in other words ("night", "night
// begins", "night kept", "night failed") or tells the new day after it.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace zantok::bench {

// An event whose name speaks of the night: the first one is the night's beginning.
bool tells_the_night(const nlohmann::json& event);
// The night's events, and those that tell the new day ("new day").
bool about_the_night(const nlohmann::json& event);
// An event of the night that ends it: the one with its counts (accounts_read), or one whose name
// says it was kept, ended, done or failed.
bool ends_the_night(const nlohmann::json& event);
bool night_failed(const nlohmann::json& event);
// The event for a person, with how long after the night's first event it came:
// "night" at 2026-12-22 03:00:00 (+2.71 s): accounts_read 1000217, letters_sent 125258
std::string describe_night_event(const nlohmann::json& event, double seconds_after_first);

}  // namespace zantok::bench

// The night's events of the view, told apart by what their names hold, case aside.
#include "bench/support/view_night_events.h"

#include <cctype>
#include <cstdio>

namespace zantok::bench {

namespace {

std::string name_of(const nlohmann::json& event) {
    std::string name = event.contains("event") && event["event"].is_string() ? event["event"] : "";
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

bool name_holds(const nlohmann::json& event, const char* word) {
    return name_of(event).find(word) != std::string::npos;
}

}  // namespace

bool tells_the_night(const nlohmann::json& event) {
    return name_holds(event, "night");
}

bool about_the_night(const nlohmann::json& event) {
    return tells_the_night(event) || name_holds(event, "day");
}

bool night_failed(const nlohmann::json& event) {
    return tells_the_night(event) && name_holds(event, "fail");
}

bool ends_the_night(const nlohmann::json& event) {
    return tells_the_night(event) &&
           (event.contains("accounts_read") || name_holds(event, "fail") ||
            name_holds(event, "kept") || name_holds(event, "end") || name_holds(event, "done"));
}

std::string describe_night_event(const nlohmann::json& event, double seconds_after_first) {
    char offset[32];
    std::snprintf(offset, sizeof offset, "+%.2f s", seconds_after_first);
    const std::string name =
        event.contains("event") && event["event"].is_string() ? event["event"] : "?";
    std::string text = "\"" + name + "\" at " + event.value("time", "?") + " (" + offset + ")";
    std::string details;
    for (const auto& [key, value] : event.items())
        if (value.is_number())
            details += (details.empty() ? ": " : ", ") + key + " " + value.dump();
    if (event.contains("error") && event["error"].is_string())
        details += (details.empty() ? ": " : "; ") + event["error"].get<std::string>();
    return text + details;
}

}  // namespace zantok::bench

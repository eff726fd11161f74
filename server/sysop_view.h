// The sysop's view of the running board: one line on standard output per event.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace zantok::server {

// Each event is one line: the host clock's date and time, the channel ("host" for the board's
// own events) and what happened, its stored texts shown with control characters as \xNN:
//   2026-12-22 19:30:01  channel 1  logon ALICE
// With json, each event is one JSON object on a line instead, holding "time", "channel" (null for
// the board's own), "event" and the event's fields. Every line is flushed as it is written.
//
// A view that cannot be written (a closed pipe, a full disk) is no reason to stop serving
// callers: the view says so once on errors, with the time of the first line lost, and writes
// nothing more; lost() tells the board at the end.
class SysopView {
  public:
    SysopView(std::ostream& out, bool json, std::ostream& errors);

    // when: the host clock's text; words: the line after the channel, made safe here; fields:
    // what the JSON object holds besides time, channel and event.
    void event(const std::string& when, std::optional<int16_t> channel, const std::string& event,
               const std::string& words, const nlohmann::json& fields = nlohmann::json::object());

    // The host clock's text of the first event that could not be written, if any was lost.
    const std::optional<std::string>& lost_since() const { return lost_since_; }

  private:
    std::ostream& out_;
    bool json_;
    std::ostream& errors_;
    std::optional<std::string> lost_since_;
};

}  // namespace zantok::server

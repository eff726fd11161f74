// The sysop's view of the running board: one line on standard output per event.
#include "server/sysop_view.h"

#include "runtime/terminal_text.h"

namespace zantok::server {

SysopView::SysopView(std::ostream& out, bool json, std::ostream& errors)
    : out_(out), json_(json), errors_(errors) {}

void SysopView::event(const std::string& when, std::optional<int16_t> channel,
                      const std::string& event, const std::string& words,
                      const nlohmann::json& fields) {
    if (lost_since_)
        return;
    if (json_) {
        nlohmann::json line = {{"time", when},
                               {"channel", channel ? nlohmann::json(*channel) : nlohmann::json()},
                               {"event", event}};
        for (const auto& [key, value] : fields.items()) line[key] = value;
        // Stored texts may hold any byte: ASCII only, and bytes that are no UTF-8 replaced.
        out_ << line.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) << "\n";
    } else {
        out_ << when << "  " << (channel ? "channel " + std::to_string(*channel) : "host") << "  "
             << terminal_text(words) << "\n";
    }
    out_.flush();
    if (!out_) {
        lost_since_ = when;
        errors_ << "zantok: serve: the sysop's view cannot be written to standard output from "
                << when << " on (" << terminal_text(words)
                << " was lost); the board goes on serving callers\n";
        errors_.flush();
    }
}

}  // namespace zantok::server

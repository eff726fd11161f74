// What the sysop's view tells of the board's night: every count, and the first few names of each
// list, so that a night of any size takes the same memory and makes a line the sysop can read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sysop/night_report.h"

namespace zantok {
class MailStore;
}

namespace zantok::server {

// Hears the night as it goes and keeps the first most_listed held-back and exempt names; the
// night's counts are its tally's. The ledger's entries, refused letters and audit lines are
// counted by the tally alone.
class NightSample final : public NightSink {
  public:
    void held_back(std::string_view user_id) override;
    void exempt(std::string_view user_id) override;

    // Reads the headers of the night's first most_listed letters while the mail store holds them:
    // inside the night's transaction, so that nothing is left to fail once the night is kept.
    void read_first_letters(MailStore& mail, const NightTally& tally);

    // The night's event: the tally's counts, the first letters (to, topic) and the first names.
    nlohmann::json event_fields(const NightTally& tally) const;

  private:
    struct LetterHeadline {
        std::string addressee;
        std::string topic;
    };

    std::vector<std::string> held_back_;
    std::vector<std::string> exempt_;
    std::vector<LetterHeadline> letters_;
};

}  // namespace zantok::server

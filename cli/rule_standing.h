// How each of the two low-balance rules stood for one user in the night explain previews: held,
// skipped for the class or the settings, or not met by the user's figures, and why.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace zantok::cli {

// What the rules look at, as stored. A class with no record reads as one without the credit bit
// whose days run out, as the module reads it.
struct RuleInputs {
    int32_t credits = 0;
    uint16_t days_left = 0;
    int32_t credit_threshold = 0;          // option 5; 0 turns the credit rule off
    uint16_t day_threshold = 0;            // option 8; 0 turns the day rule off
    bool warn_credit_bit_classes = false;  // option 10
    std::string class_name;                // as stored, made safe for the terminal by the texts
    bool credit_bit = false;
    bool days_never_run_out = false;  // class_days -1
};

// What the module's night found: whether it judged the account at all (a holder of the
// exemption key is passed over before the rules), and which rules held.
struct RulesHeld {
    bool applied = true;
    bool credits = false;
    bool days = false;
};

// holds: the module found the rule held. skipped: the rule does not look at this account (its
// threshold is 0, or the class is one the rule leaves out). not_met: the rule looked and the
// figures are clear of it. not_applied: the exemption key passed the account over.
enum class RuleOutcome { holds, skipped, not_met, not_applied };

struct RuleStanding {
    RuleOutcome outcome = RuleOutcome::not_met;
    std::string why;  // "class BASIC has the credit bit, and option 10 is no"
};

// Whether the rule held is the module's word (held); why it did not is read off the inputs: first
// a threshold of 0, then the class, then the figures, so that a rule turned off or leaving the
// class out is never told as figures clear of it.
RuleStanding credit_rule_standing(const RuleInputs& inputs, const RulesHeld& held);
RuleStanding day_rule_standing(const RuleInputs& inputs, const RulesHeld& held);

// "holds: credits 20 are at most the threshold 100", "skipped: ...", "not met: ...",
// "not applied: ...".
std::string standing_text(const RuleStanding& standing);

// Why a user whom neither rule made due gets no letter: "neither rule holds tonight", or which
// rule was skipped ("the credit rule was skipped, and the day rule is not met").
std::string not_due_text(const RuleStanding& credits, const RuleStanding& days);

// {"outcome": "holds"|"skipped"|"not_met"|"not_applied", "why": "..."}.
nlohmann::json standing_json(const RuleStanding& standing);

}  // namespace zantok::cli

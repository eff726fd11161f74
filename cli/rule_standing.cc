// How each of the two low-balance rules stood for one user in the night explain previews.
#include "cli/rule_standing.h"

namespace zantok::cli {
namespace {

// Words the verdict on the credit rule and the day rule for one account. The two standing
// functions take the module's findings and the figures it looked at, and each gives back an
// outcome with a sentence of reason. That pair then goes to standing_text for the terminal or
// standing_json for programs, while not_due_text reads the outcomes of both rules to sum up why no
// letter goes out. Nothing is kept between calls, and the module's word on whether a rule held is
// never recomputed here.
const char* exempt_why = "the exemption key passes the account over before the rules";

std::string number(int64_t value) {
    return std::to_string(value);
}

}  // namespace

// The first test that applies gives the reason, so their order matters. With credits 20, threshold
// 100, the credit bit set and option 10 no, the answer is skipped for the class, though the
// figures alone look low.
RuleStanding credit_rule_standing(const RuleInputs& inputs, const RulesHeld& held) {
    if (!held.applied)
        return {RuleOutcome::not_applied, exempt_why};
    if (held.credits)
        return {RuleOutcome::holds, "credits " + number(inputs.credits) +
                                        " are at most the threshold " +
                                        number(inputs.credit_threshold)};
    // Comes before the figures: with threshold 0 and credits 50 the comparison further down would
    // answer "above the threshold 0" for a rule that is turned off.
    if (inputs.credit_threshold <= 0)
        return {RuleOutcome::skipped, "option 5 is 0, which turns the credit rule off"};
    if (inputs.credit_bit && !inputs.warn_credit_bit_classes)
        return {RuleOutcome::skipped,
                "class " + inputs.class_name + " has the credit bit, and option 10 is no"};
    if (inputs.credits > inputs.credit_threshold)
        return {RuleOutcome::not_met, "credits " + number(inputs.credits) +
                                          " are above the threshold " +
                                          number(inputs.credit_threshold)};
    if (inputs.credits <= 0)
        return {RuleOutcome::not_met,
                "credits " + number(inputs.credits) + ", and the rule warns only above 0"};
    // Reached with credits from 1 up to the threshold when the module still did not report the
    // rule as held; the module's word stands.
    return {RuleOutcome::not_met, "the module did not find the credits low"};
}

RuleStanding day_rule_standing(const RuleInputs& inputs, const RulesHeld& held) {
    if (!held.applied)
        return {RuleOutcome::not_applied, exempt_why};
    if (held.days)
        return {RuleOutcome::holds, "days " + number(inputs.days_left) +
                                        " are at most the threshold " +
                                        number(inputs.day_threshold)};
    // Both day figures are unsigned, so comparing with 0 is enough here and below.
    if (inputs.day_threshold == 0)
        return {RuleOutcome::skipped, "option 8 is 0, which turns the day rule off"};
    if (inputs.days_never_run_out)
        return {RuleOutcome::skipped,
                "class " + inputs.class_name + "'s days never run out (class_days -1)"};
    if (inputs.days_left > inputs.day_threshold)
        return {RuleOutcome::not_met, "days " + number(inputs.days_left) +
                                          " are above the threshold " +
                                          number(inputs.day_threshold)};
    if (inputs.days_left == 0)
        return {RuleOutcome::not_met, "days 0, and the rule warns only above 0"};
    return {RuleOutcome::not_met, "the module did not find the days low"};
}

std::string standing_text(const RuleStanding& standing) {
    switch (standing.outcome) {
        case RuleOutcome::holds:
            return "holds: " + standing.why;
        case RuleOutcome::skipped:
            return "skipped: " + standing.why;
        case RuleOutcome::not_met:
            return "not met: " + standing.why;
        case RuleOutcome::not_applied:
            return "not applied: " + standing.why;
    }
    return standing.why;
}

// Expects standings of which neither holds: only skipped is told apart, and whatever else comes in
// is worded as not met.
std::string not_due_text(const RuleStanding& credits, const RuleStanding& days) {
    const bool credits_skipped = credits.outcome == RuleOutcome::skipped;
    const bool days_skipped = days.outcome == RuleOutcome::skipped;
    if (credits_skipped && days_skipped)
        return "both rules were skipped";
    if (credits_skipped)
        return "the credit rule was skipped, and the day rule is not met";
    if (days_skipped)
        return "the day rule was skipped, and the credit rule is not met";
    return "neither rule holds tonight";
}

nlohmann::json standing_json(const RuleStanding& standing) {
    const char* outcome = "not_met";
    switch (standing.outcome) {
        case RuleOutcome::holds:
            outcome = "holds";
            break;
        case RuleOutcome::skipped:
            outcome = "skipped";
            break;
        case RuleOutcome::not_met:
            outcome = "not_met";
            break;
        case RuleOutcome::not_applied:
            outcome = "not_applied";
            break;
    }
    // The library makes an object of a list of pairs that each begin with a string.
    return {{"outcome", outcome}, {"why", standing.why}};
}

}  // namespace zantok::cli

// Why the night writes to a user, holds the letter back or passes the user over, in the words the
// sysop reads (zantok due, explain and nightly --dry-run say it alike), and as JSON.
#include "cli/reason_text.h"

#include "cli/letter_output.h"
#include "runtime/terminal_text.h"

namespace zantok::cli {

namespace {

// Both rules share this wording. The rule's name goes out as given, without terminal_text, because
// the callers pass only the literals "credits" and "days".
std::string rule_text(const char* rule, int64_t value, int64_t threshold) {
    return std::string(rule) + " " + std::to_string(value) + " (threshold " +
           std::to_string(threshold) + ")";
}

// What rules_text says, after a "; " when there is anything to say.
std::string and_rules(const DueReasons& reasons) {
    const std::string rules = rules_text(reasons);
    return rules.empty() ? "" : "; " + rules;
}

}  // namespace

std::string rules_text(const DueReasons& reasons) {
    // told outranks the two rule flags: without it neither they nor their numbers are looked at.
    // The result is also empty when told is set but neither flag is.
    if (!reasons.told)
        return "";
    std::string text;
    if (reasons.credits)
        text = rule_text("credits", reasons.credits_left, reasons.credit_threshold);
    // The separator depends on whether the credit rule wrote anything, so days alone starts
    // without a comma.
    if (reasons.days)
        text += (text.empty() ? "" : ", ") +
                rule_text("days", reasons.days_left, reasons.day_threshold);
    return text;
}

// The class name and the key are stored texts and pass through terminal_text; the remaining parts
// are fixed words and numbers. The switch has no default, so a compiler that warns of unhandled
// enumerators can point here when a kind is added.
std::string verdict_reason_text(const UserVerdict& verdict) {
    switch (verdict.kind) {
        case VerdictKind::letter:
            return rules_text(verdict.reasons);
        case VerdictKind::held_back: {
            // The earlier warning follows a colon and the present rules a semicolon, and either
            // may be missing: without a recorded warning the text is "held back; credits 25
            // (threshold 100)".
            std::string text = "held back";
            if (verdict.warned)
                text += ": warned at " + std::to_string(verdict.warned->days_left) +
                        " days left and " + std::to_string(verdict.warned->credits) + " credits";
            return text + and_rules(verdict.reasons);
        }
        case VerdictKind::refused:
            return "refused by the address check" + and_rules(verdict.reasons);
        case VerdictKind::exempt:
            // Only a key that comes from the class names the class; any other holder value gets
            // the wording for a key of the user's own.
            if (verdict.key_holder == KeyHolder::class_keys)
                return "exempt: class " + terminal_text(verdict.class_name) + " grants the key " +
                       terminal_text(verdict.key);
            return "exempt: holds the key " + terminal_text(verdict.key);
    }
    return "";
}

// These names are the "status" values in verdict_json, so changing one changes the JSON that its
// readers see. The pointers are to string literals and nobody frees them.
const char* verdict_kind_name(VerdictKind kind) {
    switch (kind) {
        case VerdictKind::letter:
            return "letter";
        case VerdictKind::held_back:
            return "held_back";
        case VerdictKind::refused:
            return "refused";
        case VerdictKind::exempt:
            return "exempt";
    }
    return "letter";
}

// The value class_keys is written as "class", not under its own name; verdict_json puts the result
// in "key_holder".
const char* key_holder_name(KeyHolder holder) {
    switch (holder) {
        case KeyHolder::own:
            return "own";
        case KeyHolder::class_keys:
            return "class";
        case KeyHolder::none:
            return "none";
    }
    return "none";
}

nlohmann::json reasons_json(const DueReasons& reasons) {
    // Made an array explicitly because a default json value is null: a verdict without reasons
    // then gives [] and a reader can loop over it without a test.
    nlohmann::json rules = nlohmann::json::array();
    if (!reasons.told)
        return rules;
    if (reasons.credits)
        rules.push_back({{"rule", "credits"},
                         {"value", reasons.credits_left},
                         {"threshold", reasons.credit_threshold}});
    if (reasons.days)
        rules.push_back(
            {{"rule", "days"}, {"value", reasons.days_left}, {"threshold", reasons.day_threshold}});
    return rules;
}

// Stored texts go in as they are, without the terminal_text that verdict_reason_text applies, so
// whoever prints a value from here on a terminal has to treat it first.
nlohmann::json verdict_json(const UserVerdict& verdict) {
    nlohmann::json result = {{"user_id", verdict.user_id},
                             {"class", verdict.class_name},
                             {"status", verdict_kind_name(verdict.kind)},
                             {"reasons", reasons_json(verdict.reasons)}};
    // The entry follows the presence of warned, not the status, which also guards the dereference.
    if (verdict.warned)
        result["ledger_entry"] = ledger_entry_json(*verdict.warned);
    // For other kinds both members are absent rather than null or empty, so a reader has to test
    // for them.
    if (verdict.kind == VerdictKind::exempt) {
        result["key"] = verdict.key;
        result["key_holder"] = key_holder_name(verdict.key_holder);
    }
    return result;
}

}  // namespace zantok::cli

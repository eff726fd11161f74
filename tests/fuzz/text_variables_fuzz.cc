// Fuzzes the operator's texts with {NAME} filled by the module's six text variables: extreme
// accounts (credits and days at the ends of their widths, names of the longest length), charge
// rates on both sides of those whose hour fits 16 bits, and dates up to the last a PackedDate
// holds. Each value is what the account and the rate make it; fill_variables gives what a
// plain scan of the text gives; a screen prompt with its %s arguments is shown with the
// variables filled in the operator's text only.
//
// The input: choices of credits, days, charge rate and today's date (a byte each, some followed
// by a raw value), the user-id and the real name, up to three arguments, then the operator's text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "live/text_variables.h"
#include "runtime/channels.h"
#include "runtime/prompt_catalogue.h"
#include "runtime/runtime.h"
#include "tests/fuzz/fuzz_bbs.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/test_bbs.h"

namespace zantok::fuzzing {
namespace {

using Values = std::map<std::string, std::string>;

struct Today {
    const char* text;
    int year;
    int month;
    int day;
};

// The case one input lays out.
struct Case {
    AccountFields account;
    int16_t charge_rate = 10;
    Today today{};
    std::vector<std::string> arguments;
    std::string text;
};

constexpr int64_t raw = INT64_MIN;  // a table entry that takes its value from the input

const int64_t credit_choices[] = {INT32_MIN, INT32_MIN + 1, -1234,     -100, -1,    0,
                                  1,         599,           600,       1234, 32759, 1966079,
                                  1966080,   INT32_MAX - 1, INT32_MAX, raw};
const int64_t day_choices[] = {0, 1, 45, 29593, 29594, 29595, 32767, 32768, 65534, 65535, raw};
const int64_t rate_choices[] = {
    0, -1, 1, 7, 10, 60, 546, 547, 548, 16384, INT16_MIN, INT16_MIN + 1, INT16_MAX, raw};
const Today today_choices[] = {{"2026-12-22", 2026, 12, 22}, {"1980-01-01", 1980, 1, 1},
                               {"2107-12-31", 2107, 12, 31}, {"2107-12-01", 2107, 12, 1},
                               {"2100-02-28", 2100, 2, 28},  {"2000-02-29", 2000, 2, 29},
                               {"1999-12-31", 1999, 12, 31}};

// A text for a record's field: one of the table's, or up to most bytes of the input (a NUL, which
// would end the field, read as '?').
std::string field_text(FuzzInput& input, std::initializer_list<const char*> table, size_t most) {
    const uint8_t chosen = input.byte();
    if (chosen < table.size())
        return table.begin()[chosen];
    std::string text = input.take(input.byte() % (most + 1));
    for (char& c : text)
        if (c == '\0')
            c = '?';
    return text;
}

Case laid_out(FuzzInput& input) {
    Case c;
    int64_t credits = input.choice(credit_choices);
    c.account.credits =
        static_cast<int32_t>(credits == raw ? int64_t{int32_t(input.u32())} : credits);
    int64_t days = input.choice(day_choices);
    c.account.days_left = static_cast<uint16_t>(days == raw ? input.u16() : days);
    int64_t rate = input.choice(rate_choices);
    c.charge_rate = static_cast<int16_t>(rate == raw ? int16_t(input.u16()) : rate);
    c.today = input.choice(today_choices);
    const std::string longest_id(29, 'U');
    const std::string longest_name(29, 'R');
    c.account.user_id = field_text(input, {"ALICE", longest_id.c_str(), "a{ZANCLCRED}"}, 29);
    if (c.account.user_id.empty())
        c.account.user_id.assign(1, 'A');
    c.account.real_name =
        field_text(input, {"Alice Archer", longest_name.c_str(), "", "{ZANCLUSER}"}, 29);
    c.account.class_name = "GOLD";
    const int arguments = input.byte() % 4;
    for (int i = 0; i < arguments; ++i) {
        std::string argument = input.text();
        for (char& ch : argument)
            if (ch == '\0')
                ch = '?';
        c.arguments.push_back(argument);
    }
    c.text = input.rest();
    return c;
}

// --- What each value is, worked out from the account, the rate and the date alone -------------

int days_of_month(int year_field, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && year_field % 4 == 0 ? 29 : days[month - 1];
}

// Today plus the days, a day at a time; the last date a PackedDate holds when the sum lies past.
std::string end_date(const Today& today, uint16_t days_left) {
    int year_field = today.year - 1980;
    int month = today.month;
    int day = today.day;
    for (uint32_t left = days_left; left > 0; --left) {
        if (++day > days_of_month(year_field, month)) {
            day = 1;
            if (++month > 12) {
                month = 1;
                ++year_field;
            }
        }
        if (year_field > 127)
            return "2107-12-31";
    }
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year_field + 1980, month, day);
    return text;
}

// The credits as hours, minutes and the seconds that the credits left over buy; no time at a rate
// of 0 or less; hours held to what 16 bits show.
std::string time_left(int32_t credits, int16_t rate) {
    int64_t hours = 0;
    int64_t minutes = 0;
    int64_t seconds = 0;
    if (rate > 0) {
        const int64_t hour = int64_t{rate} * 60;
        hours = std::clamp<int64_t>(credits / hour, INT16_MIN, INT16_MAX);
        const int64_t rest = credits % hour;
        minutes = rest / rate;
        seconds = rest % rate * 60 / rate;
    }
    return std::to_string(hours) + " Hours, " + std::to_string(minutes) + " Mins, " +
           std::to_string(seconds) + " Secs";
}

Values expected_values(const Case& c) {
    return {{"ZANCLUSER", c.account.user_id},
            {"ZANCLREAL", c.account.real_name},
            {"ZANCLDAYS", std::to_string(c.account.days_left)},
            {"ZANCLCRED", std::to_string(c.account.credits)},
            {"ZANCLFDAT", end_date(c.today, c.account.days_left)},
            {"ZANCLTLFT", time_left(c.account.credits, c.charge_rate)}};
}

// Each {NAME} of a known name replaced by its value, found by the plainest scan there is: at each
// '{', the name runs to the next '}'.
std::string filled(std::string_view text, const Values& values) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        if (text[at] == '{') {
            const size_t close = text.find('}', at + 1);
            if (close != std::string_view::npos) {
                auto value = values.find(std::string(text.substr(at + 1, close - at - 1)));
                if (value != values.end()) {
                    out += value->second;
                    at = close + 1;
                    continue;
                }
            }
        }
        out += text[at++];
    }
    return out;
}

// A screen prompt as its user sees it: each bare %s takes the next argument as it is, a %s with
// none left stays, %% is one %, and variables are filled in the operator's text between the
// arguments.
std::string shown_prompt(std::string_view text, const std::vector<std::string>& arguments,
                         const Values& values) {
    std::string out;
    std::string literal;
    size_t next = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        const char following = at + 1 < text.size() ? text[at + 1] : '\0';
        if (text[at] == '%' && following == 's' && next < arguments.size()) {
            out += filled(literal, values) + arguments[next++];
            literal.clear();
            ++at;
        } else if (text[at] == '%' && (following == 's' || following == '%')) {
            literal += following == 's' ? "%s" : "%";
            ++at;
        } else {
            literal += text[at];
        }
    }
    return out + filled(literal, values);
}

// --- The text in a prompt file ---------------------------------------------------------------

bool valid_utf8(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        size_t length = lead < 0x80                    ? 1
                        : lead >= 0xC2 && lead <= 0xDF ? 2
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                       : 0;
        if (length == 0 || at + length > text.size())
            return false;
        uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        at += length;
    }
    return true;
}

// The text as a TOML string, or nullopt when TOML cannot hold it (a NUL, or bytes that are not
// UTF-8).
std::optional<std::string> toml_string(std::string_view text) {
    if (text.find('\0') != std::string_view::npos || !valid_utf8(text))
        return std::nullopt;
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// --- The run --------------------------------------------------------------------------------

void format(Runtime& runtime, std::optional<int16_t> entry, const std::string& text,
            const std::vector<std::string>& arguments) {
    std::vector<const char*> texts;
    for (const std::string& argument : arguments) texts.push_back(argument.c_str());
    runtime.clear_output();
    auto put = [&](std::initializer_list<const char*> list) {
        if (entry)
            runtime.format_prompt(*entry, list);
        else
            runtime.channels().append_prompt(text, list);
    };
    switch (texts.size()) {
        case 0:
            put({});
            break;
        case 1:
            put({texts[0]});
            break;
        case 2:
            put({texts[0], texts[1]});
            break;
        default:
            put({texts[0], texts[1], texts[2]});
            break;
    }
}

void check(const Case& c) {
    testing::BbsDirectory bbs(
        {.classes = {{.name = "GOLD", .class_days = 30}}, .accounts = {c.account}});
    const std::optional<std::string> in_toml = toml_string(c.text);
    if (in_toml)
        bbs.write_file("FUZZTEXT.MCV", "1 = " + *in_toml + "\n");
    RuntimeOptions options = fuzz_options(bbs.path());
    options.date = c.today.text;
    options.charge_rate = c.charge_rate;
    BoundModule bound;
    Runtime runtime(options);
    if (const auto refusal = start_module(runtime))
        fuzz_fault("the module did not start: " + *refusal);
    require(runtime.variables().charge_rate == c.charge_rate,
            "the charge rate is not the option's");
    const int16_t channel = runtime.channels().put_online(c.account.user_id);
    runtime.variables().current_channel = channel;

    const Values values = expected_values(c);
    const std::pair<const char*, TextRoutine> routines[] = {
        {"ZANCLUSER", &text_user_id},   {"ZANCLREAL", &text_real_name},
        {"ZANCLDAYS", &text_days_left}, {"ZANCLCRED", &text_credits},
        {"ZANCLFDAT", &text_end_date},  {"ZANCLTLFT", &text_time_left}};
    for (const auto& [name, routine] : routines) {
        TextRoutine call = routine;
        require_equal(runtime.run_module_routine([call] { return std::string(call()); }),
                      values.at(name), std::string(name) + " of the account");
    }

    require_equal(runtime.run_module_routine(
                      [&] { return runtime.channels().fill_variables(c.text, channel); }),
                  filled(c.text, values), "the text with its variables filled");

    const std::string prompt = shown_prompt(c.text, c.arguments, values);
    std::optional<int16_t> entry;
    if (in_toml) {
        runtime.open_prompt_file("FUZZTEXT.MCV");
        entry = 1;
    }
    format(runtime, entry, c.text, c.arguments);
    runtime.run_module_routine([&] { runtime.send_output(channel); });
    require_equal(runtime.channels().deliveries(channel).back().text, prompt,
                  in_toml ? "the screen prompt of a prompt file's entry as delivered"
                          : "the screen prompt as delivered");
    runtime.shutdown_module();
}

}  // namespace
}  // namespace zantok::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zantok::fuzzing::FuzzInput input(data, size);
    zantok::fuzzing::check(zantok::fuzzing::laid_out(input));
    return 0;
}

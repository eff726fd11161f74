// Fuzzes the nightly letter: a class letter file and a day letter file laid out from the input,
// their sizes on both sides of the LetterBody's room and of the 16-bit boundaries (32,767 and
// 32,768; 65,534, 65,535 and 65,536), with any bytes in them; the module's rules and options
// chosen too. One night over one account; the letter read back from the mail store is exactly
// the letter its parts make, and a night whose rules do not hold sends none.
//
// The input: a byte of flags, choices of class, days, credits, thresholds, entry texts and the
// two files' sizes, then the bytes the files repeat (the first half the class file's, the
// second half the day file's).
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "nightly/scan.h"
#include "runtime/mail_store.h"
#include "runtime/runtime.h"
#include "tests/fuzz/fuzz_bbs.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/test_bbs.h"

namespace zantok::fuzzing {
namespace {

constexpr size_t room = 6005;  // the characters the LetterBody holds before its terminator
constexpr int64_t raw = INT64_MIN;

const char* const class_choices[] = {"PREMIUM", "SUPERUSER", "NEW",     "V.I.P.",
                                     "GOLD",    "DAY5",      "DAY1000", "ABCDEFGHIJKLMNO"};
const int64_t day_choices[] = {0, 1, 5, 7, 8, 1000, 1001, 32768, 65535, raw};
const int64_t day_threshold_choices[] = {0, 1, 7, 1000};
const int64_t credit_choices[] = {0, 1, 50, 100, 101, -5, INT32_MIN, INT32_MAX, 20000000, raw};
const int64_t credit_threshold_choices[] = {0, 1, 100, 20000000};
const int64_t size_choices[] = {0,     1,     2,     100,   5990,  6003,  6004,
                                6005,  6006,  6007,  32766, 32767, 32768, 32769,
                                65533, 65534, 65535, 65536, 65537, 70000, raw};
// An entry's text: -1 keeps the standard one, else that many letters.
const int64_t entry_length_choices[] = {-1, -1, 0, 1, 3000, 6004, 6005, 6006};

struct Case {
    std::string class_name;
    bool class_file = false;
    bool class_file_in_lower_case = false;  // found only because letter case is set aside
    bool day_file = false;
    bool days_text = true;     // option 13
    bool credits_text = true;  // option 14
    bool unlimited_days = false;
    bool credit_bit = false;
    bool warn_credit_bit = false;  // option 10
    uint16_t days_left = 0;
    int32_t credits = 0;
    int32_t day_threshold = 7;
    int32_t credit_threshold = 100;
    std::map<int, std::string> entries;  // 17 to 20, as the letter uses them
    std::string class_bytes;
    std::string day_bytes;
};

// count letters of the alphabet from its first'th on, round and round.
std::string letters(size_t count, size_t first) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += static_cast<char>('a' + (first + i) % 26);
    return text;
}

// The pattern repeated to size bytes; the alphabet and a line break when the pattern is empty.
std::string repeated(const std::string& pattern, size_t size) {
    const std::string fill = pattern.empty() ? letters(26, 0) + "\n" : pattern;
    std::string out;
    out.reserve(size);
    while (out.size() < size) out += fill.substr(0, size - out.size());
    return out;
}

// One of the table's values; raw_value() reads the value from the input where the table says raw.
template <size_t N, typename Raw>
int64_t chosen(FuzzInput& input, const int64_t (&table)[N], Raw raw_value) {
    const int64_t value = input.choice(table);
    return value == raw ? int64_t{raw_value()} : value;
}

Case laid_out(FuzzInput& input) {
    Case c;
    const uint8_t flags = input.byte();
    c.class_file = flags & 0x01;
    c.day_file = flags & 0x02;
    c.days_text = !(flags & 0x04);
    c.credits_text = !(flags & 0x08);
    c.unlimited_days = flags & 0x10;
    c.credit_bit = flags & 0x20;
    c.warn_credit_bit = flags & 0x40;
    c.class_file_in_lower_case = flags & 0x80;
    c.class_name = input.choice(class_choices);
    c.days_left = static_cast<uint16_t>(chosen(input, day_choices, [&] { return input.u16(); }));
    c.day_threshold = static_cast<int32_t>(chosen(input, day_threshold_choices, [] { return 0; }));
    c.credits =
        static_cast<int32_t>(chosen(input, credit_choices, [&] { return int32_t(input.u32()); }));
    c.credit_threshold =
        static_cast<int32_t>(chosen(input, credit_threshold_choices, [] { return 0; }));
    const char* standard[] = {"OPENING17\n", "DAYS18\n", "CREDITS19\n", "CLOSING20\n"};
    for (int entry = 17; entry <= 20; ++entry) {
        const int64_t length = chosen(input, entry_length_choices, [] { return 0; });
        c.entries[entry] =
            length < 0 ? standard[entry - 17]
                       : letters(static_cast<size_t>(length), static_cast<size_t>(entry - 17));
    }
    const size_t class_size =
        static_cast<size_t>(chosen(input, size_choices, [&] { return input.u32() % 140000; }));
    const size_t day_size =
        static_cast<size_t>(chosen(input, size_choices, [&] { return input.u32() % 140000; }));
    const std::string patterns = input.rest();
    c.class_bytes = repeated(patterns.substr(0, patterns.size() / 2), class_size);
    c.day_bytes = repeated(patterns.substr(patterns.size() / 2), day_size);
    return c;
}

// --- The letter its parts make ---------------------------------------------------------------

// The text a letter file gives: as a text-mode read delivers it (CR LF as LF), as much as the
// module asks for (the whole file up to 65,534 bytes, else what the LetterBody holds), up to its
// first zero byte.
std::string file_text(const std::string& bytes) {
    const size_t wanted = bytes.size() < 65535 ? bytes.size() : room;
    std::string delivered;
    for (size_t at = 0; at < bytes.size() && delivered.size() < wanted; ++at) {
        if (bytes[at] == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n')
            ++at;
        delivered += bytes[at];
    }
    return delivered.substr(0, delivered.find('\0'));
}

struct LetterBody {
    std::string text;
    void append(const std::string& more) { text += more.substr(0, room - text.size()); }
    // The host's finish: control characters but line breaks and tabs become spaces.
    void finish() {
        for (char& c : text) {
            const auto code = static_cast<unsigned char>(c);
            if ((code < 0x20 && c != '\n' && c != '\t') || code == 0x7f)
                c = ' ';
        }
    }
};

std::string lower_case(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The bytes of the file a name finds: the file of that very name, else the one file whose name
// differs only in letter case.
std::optional<std::string> found(const std::map<std::string, std::string>& files,
                                 const std::string& name) {
    if (auto exact = files.find(name); exact != files.end())
        return exact->second;
    std::optional<std::string> only;
    for (const auto& [file, bytes] : files) {
        if (lower_case(file) != lower_case(name))
            continue;
        if (only)
            return std::nullopt;
        only = bytes;
    }
    return only;
}

// The letter, or nullopt when neither rule holds.
std::optional<std::string> expected_letter(const Case& c,
                                           const std::map<std::string, std::string>& files) {
    const bool credit_rule = (!c.credit_bit || c.warn_credit_bit) && c.credit_threshold > 0 &&
                             c.credits > 0 && c.credits <= c.credit_threshold;
    const bool day_rule = c.days_left > 0 && c.day_threshold != 0 &&
                          c.days_left <= c.day_threshold && !c.unlimited_days;
    if (!credit_rule && !day_rule)
        return std::nullopt;
    LetterBody body;
    const auto class_file = found(files, c.class_name.substr(0, 7) + ".LOW");
    if (class_file) {
        std::string opening = "\n";
        opening += file_text(*class_file);
        body.append(opening);
        body.finish();
    } else {
        body.append(c.entries.at(17));
    }
    if (credit_rule && c.credits_text)
        body.append(c.entries.at(19));
    if (day_rule && c.days_text) {
        const auto day_file = found(files, "DAY" + std::to_string(c.days_left) + ".LOW");
        if (day_file) {
            body.append(file_text(*day_file));
            body.finish();
        } else {
            body.append(c.entries.at(18));
        }
    }
    body.append(c.entries.at(20));
    return body.text;
}

// --- The night -------------------------------------------------------------------------------

std::string toml_text(const std::string& letters_only) {
    return "\"" + letters_only + "\\n\"";
}

void check(const Case& c) {
    // A day file named for the days left, whatever they are, so that the day rule decides.
    std::map<std::string, std::string> files;
    if (c.class_file) {
        const std::string name = c.class_name.substr(0, 7) + ".LOW";
        files[c.class_file_in_lower_case ? lower_case(name) : name] = c.class_bytes;
    }
    if (c.day_file)
        files["DAY" + std::to_string(c.days_left) + ".LOW"] = c.day_bytes;
    testing::PromptEntries prompts = {
        {5, std::to_string(c.credit_threshold)},    {8, std::to_string(c.day_threshold)},
        {10, c.warn_credit_bit ? "true" : "false"}, {13, c.days_text ? "true" : "false"},
        {14, c.credits_text ? "true" : "false"},
    };
    Case used = c;
    for (auto& [entry, text] : used.entries) {
        // The standard texts end in a line break, written in TOML as \n.
        const bool standard = !text.empty() && text.back() == '\n';
        prompts[entry] = standard ? toml_text(text.substr(0, text.size() - 1)) : "\"" + text + "\"";
    }
    testing::BbsDirectory bbs(
        {.prompts = prompts,
         .classes = {{.name = c.class_name,
                      .class_days = static_cast<int16_t>(c.unlimited_days ? -1 : 30),
                      .credit_bit = c.credit_bit}},
         .accounts = {{.user_id = "ALICE",
                       .real_name = "Alice",
                       .class_name = c.class_name,
                       .days_left = c.days_left,
                       .credits = c.credits}},
         .files = files});
    BoundModule bound;
    Runtime runtime(fuzz_options(bbs.path()));
    if (const auto refusal = start_module(runtime))
        fuzz_fault("the module did not start: " + *refusal);
    runtime.run_module_routine([] { zantok_nightly(); });

    const std::vector<StoredLetter> stored = runtime.mail().letters();
    const std::optional<std::string> letter = expected_letter(used, files);
    if (!letter) {
        require(stored.empty(), "a letter was sent though neither rule holds");
    } else {
        require(stored.size() == 1,
                "not one letter for a due account but " + std::to_string(stored.size()));
        require_equal(stored[0].addressee, "ALICE", "the letter's addressee");
        require_equal(stored[0].body, *letter, "the letter as stored");
    }
    runtime.shutdown_module();
}

}  // namespace
}  // namespace zantok::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zantok::fuzzing::FuzzInput input(data, size);
    zantok::fuzzing::check(zantok::fuzzing::laid_out(input));
    return 0;
}

// Fuzzes the prompt-file reader: any bytes as a prompt file, every typed read of each entry it
// gives, and the module started on the same bytes as its ZANTOK.MCV. A refused file is a clean
// HostError; what a read gives agrees with how the entry is shown; the module starts exactly when
// the file gives every entry it reads, and then runs a night, a logon and a logoff on it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "live/logon_check.h"
#include "nightly/scan.h"
#include "runtime/channels.h"
#include "runtime/module_prompts.h"
#include "runtime/prompt_catalogue.h"
#include "runtime/runtime.h"
#include "tests/fuzz/fuzz_bbs.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/test_bbs.h"

namespace zantok::fuzzing {
namespace {

// What a read gives, or nullopt when it is refused with a HostError.
template <typename Read>
auto attempt(Read read) -> std::optional<decltype(read())> {
    try {
        return read();
    } catch (const HostError&) {
        return std::nullopt;
    }
}

std::string at_entry(int16_t entry, const char* what) {
    return "entry " + std::to_string(entry) + ": " + what;
}

// The places a screen prompt fills: each %s that is not the second half of a %%.
size_t places_of(std::string_view text) {
    size_t places = 0;
    for (size_t at = 0; at + 1 < text.size(); ++at) {
        if (text[at] != '%')
            continue;
        if (text[at + 1] == 's')
            ++places;
        ++at;
    }
    return places;
}

// A whole number is read within [lo, hi] exactly when it lies there. Each bound is tried on both
// sides of the value, so that a < for a <=, or a narrower type, in the bound test shows.
template <typename Number, typename Read>
void check_bounds(int16_t entry, int64_t value, Read read) {
    constexpr int64_t least = std::numeric_limits<Number>::min();
    constexpr int64_t most = std::numeric_limits<Number>::max();
    auto read_within = [&](int64_t lo, int64_t hi) {
        return attempt([&] { return read(static_cast<Number>(lo), static_cast<Number>(hi)); });
    };
    const auto exact = read_within(value, value);
    require(exact && *exact == value, at_entry(entry, "refused within bounds equal to its value"));
    if (value > least) {
        require(read_within(value - 1, value).has_value(),
                at_entry(entry, "refused with its value as the upper bound"));
        require(!read_within(least, value - 1).has_value(),
                at_entry(entry, "read with an upper bound one below its value"));
    }
    if (value < most) {
        require(read_within(value, value + 1).has_value(),
                at_entry(entry, "refused with its value as the lower bound"));
        require(!read_within(value + 1, most).has_value(),
                at_entry(entry, "read with a lower bound one above its value"));
    }
    require(!read_within(1, 0).has_value(), at_entry(entry, "read within bounds that hold none"));
}

// Every typed read of one entry of the current file, against how the entry is shown.
void check_entry(PromptCatalogue& prompts, int16_t entry) {
    const std::optional<std::string> shown_as = prompts.entry_text(entry);
    require(shown_as.has_value(), at_entry(entry, "listed but shown as no entry"));
    const auto text = attempt([&] { return std::string(prompts.text(entry)); });
    const auto lasting = attempt([&] { return std::string(prompts.lasting_text(entry)); });
    const auto number = attempt([&] { return prompts.number(entry, INT16_MIN, INT16_MAX); });
    const auto long_number =
        attempt([&] { return prompts.long_number(entry, INT32_MIN, INT32_MAX); });
    const auto yes_no = attempt([&] { return prompts.yes_no(entry); });

    require(text == lasting, at_entry(entry, "prompt_text and option_text_copy disagree"));
    require(int(text.has_value()) + int(long_number.has_value()) + int(yes_no.has_value()) <= 1,
            at_entry(entry, "read as more than one kind"));
    if (text) {
        require_equal(*text, *shown_as, at_entry(entry, "a text read otherwise than shown"));
        require(std::strlen(prompts.text(entry)) == text->size(),
                at_entry(entry, "a text read with a NUL inside"));
    }
    if (long_number) {
        require_equal(std::to_string(*long_number), *shown_as,
                      at_entry(entry, "a number read otherwise than shown"));
        const bool narrow = *long_number >= INT16_MIN && *long_number <= INT16_MAX;
        require(number.has_value() == narrow,
                at_entry(entry, "numeric_option disagrees with long_option on the 16-bit range"));
        require(!number || *number == *long_number,
                at_entry(entry, "numeric_option and long_option give different values"));
        check_bounds<int32_t>(entry, *long_number, [&](int32_t lo, int32_t hi) {
            return prompts.long_number(entry, lo, hi);
        });
        if (narrow)
            check_bounds<int16_t>(entry, *long_number, [&](int16_t lo, int16_t hi) {
                return prompts.number(entry, lo, hi);
            });
    } else {
        require(!number, at_entry(entry, "read by numeric_option but not by long_option"));
    }
    if (yes_no) {
        require(*yes_no == 0 || *yes_no == 1,
                at_entry(entry, "yes_no_option gave neither 0 nor 1"));
        require_equal(*shown_as, *yes_no == 1 ? "yes" : "no",
                      at_entry(entry, "a yes or no shown otherwise"));
    }
}

// An entry the file does not give: no read gives anything.
void check_absent_entry(PromptCatalogue& prompts, int16_t entry) {
    require(!prompts.entry_text(entry), at_entry(entry, "not in the file but shown"));
    require(!attempt([&] { return std::string(prompts.text(entry)); }),
            at_entry(entry, "not in the file but read as a text"));
    require(!attempt([&] { return prompts.long_number(entry, INT32_MIN, INT32_MAX); }),
            at_entry(entry, "not in the file but read as a number"));
    require(!attempt([&] { return prompts.yes_no(entry); }),
            at_entry(entry, "not in the file but read as yes or no"));
}

// Whether the current file gives every entry the module reads, as it reads it: found through the
// typed reads, not through the catalogue's own check of the module's file.
bool gives_every_module_entry(PromptCatalogue& prompts) {
    for (const ModulePromptEntry& rule : module_prompt_entries()) {
        bool given = false;
        switch (rule.kind) {
            case PromptEntryKind::text:
                given = attempt([&] { return std::string(prompts.text(rule.entry)); }).has_value();
                break;
            case PromptEntryKind::screen_prompt: {
                const auto text = attempt([&] { return std::string(prompts.text(rule.entry)); });
                given = text && places_of(*text) == static_cast<size_t>(rule.arguments);
                break;
            }
            case PromptEntryKind::whole_number:
                given = attempt([&] {
                            return prompts.long_number(rule.entry, rule.lo, rule.hi);
                        }).has_value();
                break;
            case PromptEntryKind::yes_no:
                given = attempt([&] { return prompts.yes_no(rule.entry); }).has_value();
                break;
        }
        if (!given)
            return false;
    }
    return true;
}

// The bytes as a prompt file of the host's and as the module's own; whether the module's open
// accepts them.
bool check_catalogue(const std::string& bytes) {
    testing::TempDir directory;
    testing::write_text(directory.path() / "FUZZ.MCV", bytes);
    testing::write_text(directory.path() / module_prompt_file_name, bytes);
    Runtime runtime(fuzz_options(directory.path()));
    PromptCatalogue& prompts = runtime.prompts();

    const auto plain = attempt([&] { return prompts.open("FUZZ.MCV"); });
    bool module_entries = false;
    if (plain) {
        require(prompts.current() == *plain, "an opened prompt file is not current");
        const std::vector<int16_t> entries = prompts.entries();
        for (int16_t entry : entries) check_entry(prompts, entry);
        for (int16_t entry : {int16_t{-1}, int16_t{INT16_MIN}, int16_t{0}, int16_t{INT16_MAX}})
            if (std::find(entries.begin(), entries.end(), entry) == entries.end())
                check_absent_entry(prompts, entry);
        module_entries = gives_every_module_entry(prompts);
        prompts.close(*plain);
    }
    const bool module_open =
        attempt([&] { return prompts.open(module_prompt_file_name); }).has_value();
    require(module_open == (plain && module_entries),
            module_open ? "ZANTOK.MCV opened though it lacks an entry the module reads"
                        : "ZANTOK.MCV refused though it gives every entry the module reads");
    return module_open;
}

// The module on a BBS whose ZANTOK.MCV is the bytes: ALICE of GOLD is due a letter tonight.
void check_module(const std::string& bytes, bool accepted) {
    testing::BbsDirectory bbs({.classes = {{.name = "GOLD", .class_days = 30}},
                               .accounts = {{.user_id = "ALICE",
                                             .real_name = "Alice",
                                             .class_name = "GOLD",
                                             .days_left = 5,
                                             .credits = 50}}});
    bbs.write_file(module_prompt_file_name, bytes);
    BoundModule bound;
    Runtime runtime(fuzz_options(bbs.path()));

    const std::optional<std::string> refusal = start_module(runtime);
    if (refusal && accepted)
        fuzz_fault("the module refused a prompt file the catalogue accepts: " + *refusal);
    if (!refusal && !accepted)
        fuzz_fault("the module started on a prompt file the catalogue refuses");
    require(runtime.module_running() == accepted, "the module runs after a refused start-up");
    if (!accepted)
        return;
    runtime.run_module_routine([] { zantok_nightly(); });
    const int16_t channel = runtime.channels().put_online("ALICE");
    runtime.variables().current_channel = channel;
    runtime.run_module_routine([] { return zantok_logon(); });
    runtime.run_module_routine([] { return zantok_logoff(); });
    runtime.shutdown_module();
}

}  // namespace
}  // namespace zantok::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const bool accepted = zantok::fuzzing::check_catalogue(bytes);
    zantok::fuzzing::check_module(bytes, accepted);
    return 0;
}

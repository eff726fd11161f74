// What several verbs share: the host options, the module library's place, safe terminal text.
#include "cli/common.h"

#include "cli/commands.h"
#include "cli/option_checks.h"
#include "runtime/keyed_store.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace zantok::cli {

void add_host_options(CLI::App* command, HostOptions& options, bool with_clock) {
    command->add_option("--dir", options.directory, "the BBS directory")->required();
    if (with_clock) {
        command->add_option("--date", options.date, "the host clock's date, YYYY-MM-DD")
            ->check(host_clock_date());
        command->add_option("--time", options.time, "the host clock's time, HH:MM:SS")
            ->check(host_clock_time());
    }
}

RuntimeOptions runtime_options(const HostOptions& options) {
    RuntimeOptions runtime;
    runtime.directory = options.directory;
    runtime.date = options.date;
    runtime.time = options.time;
    return runtime;
}

std::filesystem::path module_library_path() {
    if (const char* configured = std::getenv("ZANTOK_MODULE"); configured && *configured)
        return configured;
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return "libzantok.so";
    return self.parent_path() / "libzantok.so";
}

namespace {

// The length of the well-formed UTF-8 sequence that starts text[at], or 0 when none does there.
size_t utf8_length(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
    if (lead > 0xf4 || length == 0 || at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i)
        if ((byte(at + i) & 0xc0) != 0x80)
            return 0;
    const unsigned char second = byte(at + 1);
    if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f) ||
        (lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second > 0x8f))
        return 0;  // overlong forms, surrogates, beyond U+10FFFF
    return length;
}

void append_escaped(std::string& shown, unsigned char c) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
    shown += escaped;
}

std::string made_safe(const std::string& text, bool keep_layout, bool double_backslashes) {
    std::string shown;
    shown.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            const size_t length = utf8_length(text, at);
            const bool c1_in_utf8 =
                length == 2 && c == 0xc2 && static_cast<unsigned char>(text[at + 1]) <= 0x9f;
            const size_t taken = length > 0 ? length : 1;
            if (c1_in_utf8 || (length == 0 && c <= 0x9f))
                for (size_t i = 0; i < taken; ++i)
                    append_escaped(shown, static_cast<unsigned char>(text[at + i]));
            else
                shown.append(text, at, taken);
            at += taken;
            continue;
        }
        if (keep_layout && (c == '\n' || c == '\t'))
            shown += static_cast<char>(c);
        else if (c < 0x20 || c == 0x7f)
            append_escaped(shown, c);
        else if (c == '\\' && double_backslashes)
            shown += "\\\\";
        else
            shown += static_cast<char>(c);
        ++at;
    }
    return shown;
}

}  // namespace

std::string terminal_text(const std::string& text, bool keep_layout) {
    return made_safe(text, keep_layout, true);
}

std::string terminal_message(const std::string& message) {
    return made_safe(message, true, false);
}

}  // namespace zantok::cli

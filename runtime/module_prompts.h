// The entries the module reads from its prompt file ZANTOK.MCV, and what each must hold.
#pragma once

#include <cstdint>
#include <span>

namespace zantok {

// The module's own prompt file. Opening it checks every entry of module_prompt_entries(); other
// prompt files are the host's or a test's and are checked only as each entry is read.
constexpr const char* module_prompt_file_name = "ZANTOK.MCV";

enum class PromptEntryKind {
    text,           // option_text_copy or prompt_text: any text without NUL
    whole_number,   // numeric_option or long_option, within the entry's bounds
    yes_no,         // yes_no_option: true or false
    screen_prompt,  // format_prompt: a text with exactly `arguments` places for a %s
};

struct ModulePromptEntry {
    int16_t entry = 0;
    PromptEntryKind kind = PromptEntryKind::text;
    int32_t lo = 0;  // whole numbers: the bounds the module reads the entry within
    int32_t hi = 0;
    int arguments = 0;         // screen prompts: the texts the module fills in, one for each %s
    const char* purpose = "";  // what the entry is for, in words for an operator
};

// Every entry the module reads, in entry order: the module reads no other, and each of these
// with the read and the bounds given here.
std::span<const ModulePromptEntry> module_prompt_entries();

}  // namespace zantok

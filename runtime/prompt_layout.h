// How a screen prompt's text is read: its literal runs and the places where a %s takes an argument.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zantok {

// A screen prompt split at each bare %s. "%%" is one literal %; any other % sequence, and a %
// at the very end, is literal text as written. Filling a prompt and checking the module's prompt
// file both read the text through this one split, so they cannot disagree about what a %s is.
struct PromptLayout {
    // The literal runs: one before the first place, one between each two, one after the last.
    std::vector<std::string> literals;
    size_t places() const { return literals.size() - 1; }
};

PromptLayout prompt_layout(std::string_view entry_text);

}  // namespace zantok

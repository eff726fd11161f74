// How a screen prompt's text is read: its literal runs and the places where a %s takes an argument.
#include "runtime/prompt_layout.h"

namespace zantok {

PromptLayout prompt_layout(std::string_view entry_text) {
    PromptLayout layout;
    std::string literal;
    for (size_t at = 0; at < entry_text.size(); ++at) {
        const char c = entry_text[at];
        const char following = at + 1 < entry_text.size() ? entry_text[at + 1] : '\0';
        if (c == '%' && following == 's') {
            layout.literals.push_back(std::move(literal));
            literal.clear();
            ++at;
        } else if (c == '%' && following == '%') {
            literal += '%';
            ++at;
        } else {
            literal += c;
        }
    }
    layout.literals.push_back(std::move(literal));
    return layout;
}

}  // namespace zantok

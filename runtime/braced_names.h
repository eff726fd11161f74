// Filling {NAME} in a text in one pass: the scan behind the host's text variables.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zantok {

// The text with each {NAME} whose value_of(NAME) gives a value replaced by that value; a name
// value_of does not know (nullopt) stays as written. A candidate name runs from a '{' to the
// first '}' after it, so it may hold '{' itself: in "{{A}" the names asked for are "{A" and then
// "A". A '{' with no '}' after it is plain text. A value is copied as it is and never searched
// for names again.
//
// One pass: the '}' that closes the names of a run of '{' is looked for once, so the work grows
// with the length of the text, not with its square. Text is any type with size(), operator[]
// giving a char and substr(at, count) giving a std::string_view (std::string_view itself; a
// test may pass one that counts its reads).
template <typename Text, typename ValueOf>
std::string fill_braced_names(const Text& text, ValueOf&& value_of) {
    const size_t size = text.size();
    std::string filled;
    filled.reserve(size);
    // The first '}' after the last '{' looked at; size when there is none. Every '{' before it
    // has its name closed by it, so it is searched for again only once the scan has passed it.
    size_t close = 0;
    size_t at = 0;
    while (at < size) {
        const char c = text[at];
        if (c == '{') {
            if (close <= at) {
                close = at + 1;
                while (close < size && text[close] != '}') ++close;
            }
            if (close < size) {
                std::optional<std::string_view> value =
                    value_of(text.substr(at + 1, close - at - 1));
                if (value) {
                    filled += *value;
                    at = close + 1;
                    continue;
                }
            }
        }
        filled += c;
        ++at;
    }
    return filled;
}

}  // namespace zantok

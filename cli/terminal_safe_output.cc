// Text passed on to a stream made safe for the terminal as it comes, in room that does not grow
// with the text.
#include "cli/terminal_safe_output.h"

#include <string_view>

#include "runtime/terminal_text.h"

namespace zantok::cli {

namespace {

constexpr size_t block_size = 1 << 16;

bool continues_a_character(char c) {
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

// Where the text's last whole character ends: before a byte that may begin a character of up to
// four bytes among the last three, whose remaining bytes are still to come. A byte that is no
// continuation byte always begins a character of its own, so the bytes before it fall into
// characters as they do in the whole text.
size_t end_of_whole_characters(std::string_view text) {
    for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const char c = text[text.size() - back];
        if (!continues_a_character(c))
            return static_cast<unsigned char>(c) >= 0xc0 ? text.size() - back : text.size();
    }
    return text.size();
}

}  // namespace

void TerminalSafeOutput::pass_on(bool at_end) {
    const size_t end = at_end ? pending_.size() : end_of_whole_characters(pending_);
    out_ << terminal_text(std::string_view(pending_).substr(0, end), true);
    pending_.erase(0, end);
}

void TerminalSafeOutput::finish() {
    pass_on(true);
}

TerminalSafeOutput::int_type TerminalSafeOutput::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    pending_ += traits_type::to_char_type(c);
    if (pending_.size() >= block_size)
        pass_on(false);
    return out_ ? c : traits_type::eof();
}

std::streamsize TerminalSafeOutput::xsputn(const char* text, std::streamsize count) {
    pending_.append(text, static_cast<size_t>(count));
    if (pending_.size() >= block_size)
        pass_on(false);
    return out_ ? count : 0;
}

}  // namespace zantok::cli

// A caller's line of input as it is typed, key by key: what to echo, when the line is done.
#include "server/line_editor.h"

#include <utility>

namespace zantok::server {

LineEditor::Key LineEditor::feed(unsigned char byte) {
    const bool after_cr = std::exchange(after_cr_, false);
    if (after_cr && (byte == '\n' || byte == '\0'))
        return Key::ignored;
    if (byte == '\r' || byte == '\n') {
        after_cr_ = byte == '\r';
        done_ = std::move(line_);
        line_.clear();
        return Key::line_end;
    }
    if (byte == 0x08 || byte == 0x7f) {
        if (line_.empty())
            return Key::ignored;
        line_.pop_back();
        return Key::erased;
    }
    if (byte < 0x20 || byte > 0x7e)
        return Key::ignored;
    if (line_.size() >= max_line_length)
        return Key::bell;
    line_ += static_cast<char>(byte);
    return Key::kept;
}

std::string LineEditor::take_line() {
    return std::exchange(done_, {});
}

void LineEditor::clear() {
    line_.clear();
    done_.clear();
}

}  // namespace zantok::server

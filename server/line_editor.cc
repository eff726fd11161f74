// A caller's line of input as it is typed, key by key: what to echo, when the line is done.
#include "server/line_editor.h"

#include <utility>

#include "runtime/terminal_text.h"

namespace zantok::server {

namespace {

bool continues(unsigned char byte) {
    return (byte & 0xc0) == 0x80;
}

// How many bytes the UTF-8 sequence that byte starts takes; 0 when no character starts so (a
// continuation byte, C0 and C1, which could only start overlong forms, and F5 to FF).
size_t sequence_length(unsigned char byte) {
    if (byte >= 0xc2 && byte <= 0xdf)
        return 2;
    if (byte >= 0xe0 && byte <= 0xef)
        return 3;
    if (byte >= 0xf0 && byte <= 0xf4)
        return 4;
    return 0;
}

}  // namespace

LineEditor::Key LineEditor::feed(unsigned char byte) {
    if (!partial_.empty()) {
        if (continues(byte)) {
            partial_ += static_cast<char>(byte);
            if (partial_.size() < partial_length_)
                return Key::ignored;
            return keep(std::exchange(partial_, {}));
        }
        partial_.clear();
    }
    return single(byte);
}

LineEditor::Key LineEditor::single(unsigned char byte) {
    const bool after_cr = std::exchange(after_cr_, false);
    if (after_cr && (byte == '\n' || byte == '\0'))
        return Key::ignored;
    if (byte == '\r' || byte == '\n') {
        after_cr_ = byte == '\r';
        done_ = std::move(line_);
        line_.clear();
        characters_ = 0;
        return Key::line_end;
    }
    if (byte == 0x08 || byte == 0x7f) {
        if (line_.empty())
            return Key::ignored;
        // The line holds whole characters only: the last one starts at the last byte that does
        // not continue another.
        size_t start = line_.size() - 1;
        while (continues(static_cast<unsigned char>(line_[start]))) --start;
        line_.erase(start);
        --characters_;
        return Key::erased;
    }
    if (byte < 0x80)
        return keep(std::string(1, static_cast<char>(byte)));
    partial_length_ = sequence_length(byte);
    if (partial_length_ != 0)
        partial_ = std::string(1, static_cast<char>(byte));
    return Key::ignored;
}

LineEditor::Key LineEditor::keep(std::string character) {
    const TextPiece piece = text_piece_at(character, 0);
    if (piece.length != character.size() || piece.control)
        return Key::ignored;
    if (characters_ >= max_line_length)
        return Key::bell;
    line_ += character;
    ++characters_;
    last_kept_ = std::move(character);
    return Key::kept;
}

std::string LineEditor::take_line() {
    return std::exchange(done_, {});
}

void LineEditor::clear() {
    line_.clear();
    characters_ = 0;
    partial_.clear();
    done_.clear();
}

}  // namespace zantok::server

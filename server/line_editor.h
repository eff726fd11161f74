// A caller's line of input as it is typed, key by key: what to echo, when the line is done.
#pragma once

#include <cstddef>
#include <string>

#include "server/serve_limits.h"

namespace zantok::server {

// Takes the bytes a caller's telnet delivers as data, read as UTF-8. A character is printable
// ASCII or a well-formed UTF-8 sequence that is no control character (the runtime's one reading,
// text_piece_at: no overlong form, no surrogate, nothing past U+10FFFF, no C1 control U+0080 to
// U+009F); the line holds up to max_line_length characters, however many bytes they take.
// Backspace and DEL take the last character back, all its bytes; CR or LF ends the line (the LF
// or NUL that a telnet sends after a CR belongs to it). Every other byte is dropped: a control,
// a byte that starts no character, and a sequence that another byte cuts short (dropped whole;
// the byte that cut it then counts on its own).
class LineEditor {
  public:
    enum class Key {
        kept,      // a character went into the line: echo last_kept()
        bell,      // the line is full: ring the bell
        erased,    // the last character was taken back: rub it out on the screen
        line_end,  // the line is done: take_line()
        ignored,   // nothing happened (also: a byte of a character not yet complete)
    };

    Key feed(unsigned char byte);
    // The bytes of the character the latest kept key completed.
    const std::string& last_kept() const { return last_kept_; }
    // The finished line, which leaves the editor empty for the next one.
    std::string take_line();
    // Forgets what was typed (a prompt that starts afresh).
    void clear();
    // True while part of a line has been typed and not yet ended.
    bool mid_line() const { return !line_.empty(); }
    const std::string& typed() const { return line_; }

  private:
    // The byte is no part of a character begun before it.
    Key single(unsigned char byte);
    // A whole sequence of bytes, kept when it is one character and the line has room.
    Key keep(std::string character);

    std::string line_;
    size_t characters_ = 0;      // in line_
    std::string partial_;        // the first bytes of a character that is not complete yet
    size_t partial_length_ = 0;  // how many bytes its first byte says it takes
    std::string last_kept_;
    std::string done_;
    bool after_cr_ = false;
};

}  // namespace zantok::server

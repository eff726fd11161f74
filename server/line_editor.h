// A caller's line of input as it is typed, key by key: what to echo, when the line is done.
#pragma once

#include <cstddef>
#include <string>

#include "server/serve_limits.h"

namespace zantok::server {

// Takes the bytes a caller's telnet delivers as data. Printable ASCII is kept, up to
// max_line_length characters; backspace and DEL take the last one back; CR or LF ends the line
// (the LF or NUL that a telnet sends after a CR belongs to it); every other byte is dropped.
class LineEditor {
  public:
    enum class Key {
        kept,      // a character went into the line: echo it
        bell,      // the line is full: ring the bell
        erased,    // the last character was taken back: rub it out on the screen
        line_end,  // the line is done: take_line()
        ignored,   // nothing happened
    };

    Key feed(unsigned char byte);
    // The finished line, which leaves the editor empty for the next one.
    std::string take_line();
    // Forgets what was typed (a prompt that starts afresh).
    void clear();
    // True while part of a line has been typed and not yet ended.
    bool mid_line() const { return !line_.empty(); }
    const std::string& typed() const { return line_; }

  private:
    std::string line_;
    std::string done_;
    bool after_cr_ = false;
};

}  // namespace zantok::server

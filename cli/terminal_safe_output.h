// Text passed on to a stream made safe for the terminal as it comes, in room that does not grow
// with the text.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace zantok::cli {

// What is written to it reaches out as terminal_text(all of it, true) would have it, a block at
// a time. A block ends before the last bytes that may begin a character whose other bytes have
// not come yet; every character before that is whole, so each block comes out as it would within
// the whole text. finish() passes on what is left; nothing may be written afterwards.
class TerminalSafeOutput final : public std::streambuf {
  public:
    explicit TerminalSafeOutput(std::ostream& out) : out_(out) {}
    TerminalSafeOutput(const TerminalSafeOutput&) = delete;
    TerminalSafeOutput& operator=(const TerminalSafeOutput&) = delete;

    void finish();

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;

  private:
    // Passes on every whole character of pending_, or all of it when at_end.
    void pass_on(bool at_end);

    std::ostream& out_;
    std::string pending_;
};

}  // namespace zantok::cli

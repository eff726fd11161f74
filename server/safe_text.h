// Texts from stored records made safe for the callers' terminals, and the line ends telnet
// carries. (The sysop's view shows them escaped, as every command does: runtime/terminal_text.h.)
#pragma once

#include <string>
#include <string_view>

namespace zantok::server {

// The text with every control character removed but CR, LF and tab: the C0 controls, DEL, and
// the C1 controls, both as raw bytes 0x80 to 0x9f and as the UTF-8 of U+0080 to U+009F. Other
// bytes of 0x80 and up stay (UTF-8 and 8-bit texts alike). A user-id, a real name or a letter so
// made can drive no caller's terminal.
std::string for_caller(std::string_view text);

// The text as telnet carries it: LF and CR LF as CR LF, a lone CR as CR NUL.
std::string network_lines(std::string_view text);

}  // namespace zantok::server

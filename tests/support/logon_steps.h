// The steps of a telnet caller's logon that most tests of the board take alike.
#pragma once

#include <string>

namespace zantok::testing {

class TelnetClient;

// Answers the board's "User-id: " and "Password: " prompts as they come; what comes after (the
// menu, a refusal, a wait) is the test's to read. A prompt that does not come within a minute is
// a failure of the test (TelnetClient::read_until's).
void answer_logon_prompts(TelnetClient& line, const std::string& user_id,
                          const std::string& password);

}  // namespace zantok::testing

// The steps of a telnet caller's logon that most tests of the board take alike.
#include "tests/support/logon_steps.h"

#include <chrono>

#include "tests/support/telnet_client.h"

namespace zantok::testing {

void answer_logon_prompts(TelnetClient& line, const std::string& user_id,
                          const std::string& password) {
    constexpr auto limit = std::chrono::seconds(60);
    line.read_until("User-id: ", limit);
    line.send_line(user_id);
    line.read_until("Password: ", limit);
    line.send_line(password);
}

}  // namespace zantok::testing

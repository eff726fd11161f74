// Where the board listens and when its night comes, as the command line gives them.
#include "server/serve_options.h"

#include <gtest/gtest.h>

#include <string>

namespace zantok::server {
namespace {

TEST(ServeOptions, AListenAddressIsAnAddressAndAPort) {
    struct Case {
        const char* text;
        std::string host;  // "" when refused
        uint16_t port;
    };
    // Both ends of the port range are taken, 0 and 65535, and 65536 is one past it. An IPv6
    // address needs its brackets: in ::1:2323 nothing tells where the address ends and the port
    // begins.
    for (Case c : {Case{"127.0.0.1:2323", "127.0.0.1", 2323}, Case{"0.0.0.0:0", "0.0.0.0", 0},
                   Case{"[::1]:65535", "::1", 65535}, Case{"127.0.0.1:65536", "", 0},
                   Case{"127.0.0.1:-1", "", 0}, Case{"127.0.0.1", "", 0}, Case{":2323", "", 0},
                   Case{"::1:2323", "", 0}, Case{"[]:2323", "", 0}, Case{"127.0.0.1:23x", "", 0},
                   Case{"127.0.0.1:", "", 0}}) {
        SCOPED_TRACE(c.text);
        ServeOptions options;
        const std::optional<std::string> problem = set_listen_address(c.text, options);
        if (c.host.empty()) {
            ASSERT_TRUE(problem);
            EXPECT_NE(problem->find("expected ADDRESS:PORT"), std::string::npos) << *problem;
            EXPECT_EQ(options.listen_host, "127.0.0.1");
            EXPECT_EQ(options.listen_port, 2323);
        } else {
            EXPECT_FALSE(problem) << *problem;
            EXPECT_EQ(options.listen_host, c.host);
            EXPECT_EQ(options.listen_port, c.port);
        }
    }
}

TEST(ServeOptions, TheNightIsATimeOfDay) {
    struct Case {
        const char* text;
        bool taken;
        int hours;
        int minutes;
    };
    for (Case c :
         {Case{"00:00", true, 0, 0}, Case{"23:59", true, 23, 59}, Case{"03:00", true, 3, 0},
          Case{"24:00", false, 0, 0}, Case{"12:60", false, 0, 0}, Case{"3:00", false, 0, 0},
          Case{"03:00:00", false, 0, 0}, Case{"ab:cd", false, 0, 0}}) {
        SCOPED_TRACE(c.text);
        ServeOptions options;
        // An hour that none of the cases names, so that a refused text can be seen to leave it
        // alone: after 24:00 it must still be 7, after 03:00 it is 3.
        options.night_hours = 7;
        // No problem returned means the text was taken.
        const bool taken = !set_night_time(c.text, options);
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(options.night_hours, c.taken ? c.hours : 7);
        if (c.taken) {
            EXPECT_EQ(options.night_minutes, c.minutes);
        }
    }
}

}  // namespace
}  // namespace zantok::server

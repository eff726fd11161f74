// A BBS with users on-line: the classes of the live tests, and users put on channels.
#pragma once

#include <string>
#include <vector>

#include "runtime/channels.h"
#include "runtime/records.h"
#include "tests/support/test_bbs.h"

namespace zantok::testing {

// A class whose days run out, with per-call and daily limits in minutes (-1 for none).
inline ClassFields time_class(const std::string& name, int16_t call_limit, int16_t day_limit) {
    return {.name = name, .class_days = 30, .call_limit = call_limit, .day_limit = day_limit};
}

// GOLD limits both; FREE has neither limit; the one-limit classes have one. Only -1 means no
// limit: a limit of 0 allows no minute at all, and -2 is a limit already run out.
inline std::vector<ClassFields> live_classes() {
    return {time_class("GOLD", 40, 60),    time_class("FREE", -1, -1),
            time_class("DAYONLY", -1, 60), time_class("CALLONLY", 40, -1),
            time_class("NOTODAY", -1, 0),  time_class("NOCALL", 0, -1),
            time_class("ODDDAY", 40, -2),  time_class("ODDCALL", -2, 60)};
}

// The live classes stored and the module started; the recorder is empty afterwards.
class LiveBbs : public TestBbs {
  public:
    explicit LiveBbs(const PromptEntries& overrides = {}, RuntimeOptions options = {})
        : TestBbs({.prompts = overrides, .classes = live_classes()}, std::move(options)) {
        start();
    }

    Channels& channels() { return runtime().channels(); }

    // Stores the account and puts its user on-line; the channel number.
    int16_t online(const AccountFields& fields, const OnlineOptions& options = {}) {
        add_account(fields);
        return channels().put_online(fields.user_id, options);
    }

    // The texts the channel received, in order.
    std::vector<std::string> delivered(int16_t channel) {
        std::vector<std::string> texts;
        for (const Delivery& delivery : channels().deliveries(channel))
            texts.push_back(delivery.text);
        return texts;
    }
};

}  // namespace zantok::testing

// One letter of the mail store, as it is stored and read back.
#pragma once

#include <cstdint>
#include <string>

#include "host/record_layout.h"

namespace zantok {

// One stored letter, its fields taken from the MailHeader at submission.
struct StoredLetter {
    int64_t id = 0;  // grows with each submission
    std::string sender;
    std::string addressee;
    std::string topic;
    PackedDate date = 0;
    PackedTime time = 0;
    uint32_t flags = 0;
    std::string body;  // empty when only the headers were read
};

}  // namespace zantok

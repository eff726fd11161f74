// How the verbs that change accounts and classes run a change: under the BBS's writer lock, all
// or nothing, told to the audit trail and to the sysop.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cli/common.h"
#include "runtime/runtime.h"

namespace zantok::cli {

// What a change stored: what the sysop is told on standard output, and the audit trail's entry
// (none when nothing was written).
struct StoredChange {
    std::string message{};
    struct AuditLine {
        std::string summary;  // the verb and what it changed: "accounts set ALICE"
        std::string detail;   // what was stored
    };
    std::optional<AuditLine> audit{};
};

// Runs change on a runtime of the BBS directory, holding the BBS's writer lock from before the
// first file is opened until the last is closed. A change that throws has kept nothing, and the
// keyed files it brought into being are removed again (CreatedKeyedFiles). Once it has returned,
// the audit trail gets its entry and the message is printed. An audit entry or a message that
// cannot be written fails the command after the message, saying that the change was stored all
// the same.
void run_record_change(const HostOptions& host,
                       const std::function<StoredChange(Runtime& runtime)>& change);

}  // namespace zantok::cli

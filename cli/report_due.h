// Who the module's own preview of tonight sends a letter and who it passes over, counted for
// zantok report.
#pragma once

#include "cli/common.h"
#include "sysop/board_report.h"

namespace zantok::cli {

// Runs the night as a preview on the BBS of host (nothing of it kept) and counts its users by
// reason, as the module's own run shows them.
DueTonight due_tonight(const HostOptions& host);

}  // namespace zantok::cli

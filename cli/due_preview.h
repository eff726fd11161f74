// Tonight's night run as a preview that tells why each user is due, for zantok due and report.
#pragma once

#include "cli/common.h"
#include "sysop/due_list.h"
#include "sysop/night_report.h"

namespace zantok::cli {

// Runs the night of host's BBS (its --date and --time) as a preview that keeps nothing (on the
// BBS, rolled back, or on a private copy beside another writer: place_preview), the module
// started through a ReasonTellingHost, and hands list every verdict as the night goes; list is
// complete when this returns, and the night is over. With show_progress, standard error shows
// the progress line when it is a terminal. A failure is a CommandFailed saying that the preview
// stopped.
NightTally preview_due(const HostOptions& host, DueList& list, bool show_progress);

}  // namespace zantok::cli

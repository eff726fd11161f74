// Who is due tonight, for zantok report: counted off the due list of the module's preview.
#include "cli/report_due.h"

namespace zantok::cli {

// STUB until sysop/due_list.h lands.
DueTonight due_tonight(const HostOptions&) {
    return {};
}

}  // namespace zantok::cli

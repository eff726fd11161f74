// Puts every module-wide value back as it is when the library has just been loaded.
#include "frame/module_reset.h"

#include "assess/account_snapshot.h"
#include "assess/class_record.h"
#include "assess/ledger.h"
#include "frame/format_ring.h"
#include "frame/settings.h"
#include "frame/startup.h"
#include "live/minute_monitor.h"
#include "nightly/dispatch.h"
#include "nightly/letter.h"

namespace zantok {

void reset_module_to_loaded() {
    reset_startup_state();
    reset_settings_state();
    reset_format_ring_state();
    reset_account_snapshot_state();
    reset_class_record_state();
    reset_ledger_state();
    reset_letter_state();
    reset_dispatch_state();
    reset_minute_monitor_state();
}

}  // namespace zantok

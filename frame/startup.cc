// The module's entry: opens what the module keeps, registers its routines and texts, and shutdown.
#include "frame/startup.h"

#include <cstring>

#include "frame/format_ring.h"
#include "frame/settings.h"
#include "host/text_helpers.h"
#include "live/logon_check.h"
#include "live/minute_monitor.h"
#include "live/text_variables.h"
#include "nightly/scan.h"

namespace zantok {

PromptFileHandle prompt_file = nullptr;
DatabaseHandle class_database = nullptr;
DatabaseHandle ledger_database = nullptr;
char version_text[6];
// The version comes from the build, the same one the zantok command reports.
static_assert(sizeof("V" ZANTOK_VERSION) <= sizeof version_text, "the version text is too long");
int16_t module_number = 0;

namespace {

// The record as the library is loaded: the slots filled, the name empty.
constexpr ModuleRecord loaded_module_record{
    {},                          // display_name
    &zantok_logon,               // slot 1
    nullptr,                     // slot 2
    &zantok_host_slot3_routine,  // slot 3, the host's own
    nullptr,                     // slot 4
    &zantok_logoff,              // slot 5
    nullptr,                     // slot 6
    &zantok_nightly,             // slot 7
    nullptr,                     // slot 8
    &zantok_shutdown,            // slot 9
};

const char startup_notice[] = "Warns users whose class days or credits run low";

}  // namespace

ModuleRecord module_record = loaded_module_record;

void zantok_shutdown() {
    host().close_prompt_file(prompt_file);
    host().close_database(class_database);
}

void reset_startup_state() {
    prompt_file = nullptr;
    class_database = nullptr;
    ledger_database = nullptr;
    memset(version_text, 0, sizeof version_text);
    module_number = 0;
    module_record = loaded_module_record;
}

}  // namespace zantok

extern "C" void _INIT__ZANTOK() {
    using namespace zantok;
    HostServices& bbs = host();
    bounded_copy(version_text, "V" ZANTOK_VERSION, sizeof version_text);
    prompt_file = bbs.open_prompt_file("ZANTOK.MCV");
    class_database =
        bbs.open_database("bbsclas.dat", static_cast<int16_t>(class_layout::size), 0, 0);
    ledger_database = nullptr;
    bounded_copy(module_record.display_name, bbs.module_name_from_file("ZANTOK.MDF"),
                 sizeof module_record.display_name);
    module_number = bbs.register_module(&module_record);
    read_settings();
    bbs.register_text_variable("ZANCLUSER", &text_user_id);
    bbs.register_text_variable("ZANCLREAL", &text_real_name);
    bbs.register_text_variable("ZANCLDAYS", &text_days_left);
    bbs.register_text_variable("ZANCLCRED", &text_credits);
    bbs.register_text_variable("ZANCLFDAT", &text_end_date);
    bbs.register_text_variable("ZANCLTLFT", &text_time_left);
    read_letter_topic();
    const char* detail = ring_format("%s", startup_notice);
    const char* summary = ring_format("Vorquin %s", version_text);
    bbs.audit_entry(summary, detail);
    if (minute_threshold != 0)
        bbs.schedule_routine(1, &zantok_minute_tick);
}

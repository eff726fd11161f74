// Start-up, registration and shutdown: the module's entry and the handles it keeps open.
#pragma once

#include <cstdint>

#include "host/host_services.h"

// The library's only export. The host calls it once, after loading the library.
extern "C" __attribute__((visibility("default"))) void _INIT__ZANTOK();

namespace zantok {

extern PromptFileHandle prompt_file;    // ZANTOK.MCV, open from start-up to shutdown
extern DatabaseHandle class_database;   // bbsclas.dat, open from start-up to shutdown
extern DatabaseHandle ledger_database;  // zantok.dat, open only within a nightly run
extern char version_text[6];
extern int16_t module_number;
extern ModuleRecord module_record;

// Slot 9: closes the prompt file, then the class database.
void zantok_shutdown();

void reset_startup_state();

}  // namespace zantok

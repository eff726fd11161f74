// Placeholder until this routine group is built.
#include "frame/startup.h"

namespace zantok {

PromptFileHandle prompt_file = nullptr;
DatabaseHandle class_database = nullptr;
DatabaseHandle ledger_database = nullptr;
char version_text[6];
int16_t module_number = 0;
ModuleRecord module_record{};
void zantok_shutdown() {}
void reset_startup_state() {}
}  // namespace zantok
extern "C" void _INIT__ZANTOK() {}
namespace zantok {}  // namespace zantok

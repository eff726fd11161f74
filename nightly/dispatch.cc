// Placeholder until this routine group is built.
#include "nightly/dispatch.h"

namespace zantok {

uint8_t mail_work_area[mail_work_area_size];
int16_t letters_sent = 0;
void send_warning_letter() {}
void write_delivery_log() {}
void reset_dispatch_state() {}

}  // namespace zantok

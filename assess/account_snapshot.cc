// Placeholder until this routine group is built.
#include "assess/account_snapshot.h"

namespace zantok {

uint8_t account_snapshot[account_layout::size];
char* snapshot_user_id() {
    return nullptr;
}
char* snapshot_real_name() {
    return nullptr;
}
char* snapshot_class_name() {
    return nullptr;
}
uint16_t snapshot_days_left() {
    return 0;
}
int32_t snapshot_credits() {
    return 0;
}
void load_current_account() {}
void load_logon_account() {}
void reset_account_snapshot_state() {}

}  // namespace zantok

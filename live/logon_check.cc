// The on-screen check at logon and logoff: entry 22 and then entry 21 while their rules hold.
#include "live/logon_check.h"

#include "assess/account_snapshot.h"
#include "assess/rules.h"
#include "frame/settings.h"
#include "frame/startup.h"
#include "host/host_services.h"

namespace zantok {

namespace {

void show_to_current_user(int16_t entry) {
    host().select_prompt_file(prompt_file);
    host().clear_output();
    host().format_prompt(entry, {});
    host().send_output(host().variables().current_channel);
    host().clear_output();
    host().restore_prompt_file();
}

}  // namespace

int16_t zantok_logon() {
    if (check_at_logon == 1)
        warn_current_user();
    return 0;
}

int16_t zantok_logoff() {
    if (check_at_logoff == 1)
        warn_current_user();
    return 0;
}

int16_t warn_current_user() {
    load_logon_account();
    if (host().current_user_has_key(exempt_key) != 0)
        return 0;
    // Both rules are judged on the snapshot just loaded, before a prompt can disturb it.
    int16_t credits_low = credit_rule();
    int16_t days_low = day_rule();
    if (credits_low == 1)
        show_to_current_user(22);
    if (days_low == 1)
        show_to_current_user(21);
    return 0;
}

}  // namespace zantok

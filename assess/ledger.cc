// The warned-users ledger: forgets users whose balance rose again, records users just warned.
#include "assess/ledger.h"

#include <cstring>

#include "assess/account_snapshot.h"
#include "assess/class_record.h"
#include "frame/settings.h"
#include "frame/startup.h"
#include "host/host_services.h"
#include "host/text_helpers.h"
#include "nightly/dispatch.h"

namespace zantok {

uint8_t ledger_entry[ledger_layout::size];

namespace {

char* entry_user_id() {
    return reinterpret_cast<char*>(ledger_entry + ledger_layout::user_id.offset);
}

char* entry_class_name() {
    return reinterpret_cast<char*>(ledger_entry + ledger_layout::class_name.offset);
}

}  // namespace

void reconcile_ledger() {
    int16_t credit_bit = load_class_record();
    int16_t remove_entry = 0;
    host().select_database(ledger_database);
    if (host().read_record(ledger_entry, account_snapshot, 0, read_equal, 0) != 0) {
        // A damaged entry or account whose class name fills its field must not be compared past
        // the field: each side is compared as the text its 16 bytes hold.
        entry_class_name()[ledger_layout::class_name.width - 1] = '\0';
        char class_now[account_layout::class_name.width];
        bounded_copy(class_now, snapshot_class_name(), sizeof class_now);
        uint16_t days_now = snapshot_days_left();
        int32_t credits_now = snapshot_credits();
        uint16_t days_then = read_u16(ledger_entry, ledger_layout::days_left.offset);
        int32_t credits_then = read_i32(ledger_entry, ledger_layout::credits.offset);
        if (host().texts_equal(class_now, entry_class_name()) == 1) {
            if (days_now > days_then && days_now > day_threshold && day_threshold != 0 &&
                class_days_unlimited == 0)
                remove_entry = 1;
            if (credits_now > credits_then && credits_now > credit_threshold &&
                credit_threshold > 0 && (credit_bit == 0 || warn_credit_bit_classes == 1))
                remove_entry = 1;
        }
        // The class names are compared a second time, not the first answer reused: each
        // comparison is a host call, which the host sees and answers, so both belong to what
        // the module does, in this order.
        if (host().texts_equal(class_now, entry_class_name()) == 0)
            remove_entry = 1;
        if (remove_entry == 1)
            host().delete_record();
    }
    host().restore_database();
}

void record_warning() {
    host().select_database(ledger_database);
    if (host().read_record(ledger_entry, account_snapshot, 0, read_equal, 0) == 0) {
        send_warning_letter();
        bounded_copy(entry_user_id(), snapshot_user_id(), ledger_layout::user_id.width);
        bounded_copy(entry_class_name(), snapshot_class_name(), ledger_layout::class_name.width);
        write_i32(ledger_entry, ledger_layout::credits.offset, snapshot_credits());
        write_u16(ledger_entry, ledger_layout::days_left.offset, snapshot_days_left());
        host().insert_record(ledger_entry);
    }
    host().restore_database();
}

void reset_ledger_state() {
    memset(ledger_entry, 0, sizeof ledger_entry);
}

}  // namespace zantok

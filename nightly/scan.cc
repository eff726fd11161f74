// The nightly routine: one walk over every account, each judged, warned and counted.
#include "nightly/scan.h"

#include <cstring>

#include "assess/account_snapshot.h"
#include "assess/ledger.h"
#include "frame/format_ring.h"
#include "frame/settings.h"
#include "frame/startup.h"
#include "host/host_services.h"
#include "nightly/dispatch.h"
#include "nightly/letter.h"

namespace zantok {

namespace {

// Walks the accounts with a single account_snapshot that is both the record being judged and the
// key for the next read, so its user-id must survive the handling of an account. An account
// holding the exempt key is passed over; for the others the letter state is cleared before the
// credit and day rules write into it. A due warning is mailed when warn_every_night is 1 and goes
// to record_warning when it is 0.
void examine_account() {
    if (host().user_has_key(account_snapshot, exempt_key) != 0)
        return;
    warning_due = 0;
    reconcile_ledger();
    letter_started = 0;
    memset(letter_body, 0, sizeof letter_body);
    compose_credit_warning();
    compose_day_warning();
    if (warn_every_night == 1 && warning_due == 1)
        send_warning_letter();
    if (warning_due == 1 && warn_every_night == 0)
        record_warning();
}

}  // namespace

void zantok_nightly() {
    ledger_database = host().open_database(ledger_layout::file_name,
                                           static_cast<int16_t>(ledger_layout::size), 0, 0);
    host().select_database(host().variables().account_database);
    letters_sent = 0;
    int16_t found = host().read_record(account_snapshot, nullptr, 0, read_first, 0);
    // Restored before an account is examined, so the account database is selected only around each
    // read.
    host().restore_database();
    while (found != 0) {
        examine_account();
        // The snapshot's user-id is the walk's position: the next account is the first above it.
        host().select_database(host().variables().account_database);
        found = host().read_record(account_snapshot, account_snapshot, 0, read_first_greater, 0);
        host().restore_database();
    }
    host().close_database(ledger_database);
    ledger_database = nullptr;
    // Written even when no account was found, with a count of 0.
    host().audit_entry(ring_format("ZANTOK: %d Warning(s) Msg's Sent", letters_sent), "");
}

}  // namespace zantok

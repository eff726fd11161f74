// The AccountSnapshot and the two loads that fill it from the account of the user being served.
#include "assess/account_snapshot.h"

#include <cstring>

#include "host/host_services.h"

namespace zantok {

uint8_t account_snapshot[account_layout::size];

char* snapshot_user_id() {
    return reinterpret_cast<char*>(account_snapshot + account_layout::user_id.offset);
}

char* snapshot_real_name() {
    return reinterpret_cast<char*>(account_snapshot + account_layout::real_name.offset);
}

char* snapshot_class_name() {
    return reinterpret_cast<char*>(account_snapshot + account_layout::class_name.offset);
}

uint16_t snapshot_days_left() {
    return read_u16(account_snapshot, account_layout::days_left.offset);
}

int32_t snapshot_credits() {
    return read_i32(account_snapshot, account_layout::credits.offset);
}

namespace {

// Steps shared by both loads; gives the in-memory record whose user-id was the key.
const uint8_t* load_stored_account() {
    const uint8_t* in_memory = host().account_of_channel(host().variables().current_channel);
    // A user without a stored record must not be shown or judged as the account loaded before:
    // cleared, the snapshot is an empty user-id with no days and no credits.
    memset(account_snapshot, 0, sizeof account_snapshot);
    host().select_database(host().variables().account_database);
    host().read_record(account_snapshot, in_memory, 0, read_equal, 0);
    host().restore_database();
    return in_memory;
}

}  // namespace

void load_current_account() {
    load_stored_account();
}

void load_logon_account() {
    const uint8_t* in_memory = load_stored_account();
    write_i32(account_snapshot, account_layout::credits.offset,
              read_i32(in_memory, account_layout::credits.offset));
    write_u16(account_snapshot, account_layout::days_left.offset,
              read_u16(in_memory, account_layout::days_left.offset));
}

void reset_account_snapshot_state() {
    memset(account_snapshot, 0, sizeof account_snapshot);
}

}  // namespace zantok

// One entry of the module's warned-users ledger, as the sysop's tools and the tests read it.
#include "sysop/ledger_entry.h"

namespace zantok {

LedgerEntry decode_ledger_entry(const uint8_t* record) {
    return {field_text(record, ledger_layout::user_id),
            field_text(record, ledger_layout::class_name),
            read_u16(record, ledger_layout::days_left.offset),
            read_i32(record, ledger_layout::credits.offset)};
}

RecordBytes encode_ledger_entry(const LedgerEntry& entry) {
    RecordBytes record(ledger_layout::size, 0);
    put_field_text(record.data(), ledger_layout::user_id, entry.user_id);
    put_field_text(record.data(), ledger_layout::class_name, entry.class_name);
    write_u16(record.data(), ledger_layout::days_left.offset, entry.days_left);
    write_i32(record.data(), ledger_layout::credits.offset, entry.credits);
    return record;
}

}  // namespace zantok

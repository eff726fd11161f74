// A BBS for judging accounts: the classes of the assessment tests, the snapshot and the ledger.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "assess/account_snapshot.h"
#include "frame/startup.h"
#include "host/record_layout.h"
#include "runtime/records.h"
#include "tests/support/test_bbs.h"

namespace zantok::testing {

// The classes every AssessBbs holds: GOLD runs out, FOREVER never does, CREDIT has the credit bit.
inline std::vector<ClassFields> assess_classes() {
    return {
        {.name = "GOLD", .class_days = 30},
        {.name = "FOREVER", .class_days = -1},
        {.name = "CREDIT", .class_days = 30, .credit_bit = true},
    };
}

// A class record with any class_days and any flag byte.
inline RecordBytes raw_class(const std::string& name, int16_t class_days, uint8_t flags) {
    RecordBytes record = encode_class({.name = name, .class_days = class_days});
    record[class_layout::class_flags.offset] = flags;
    return record;
}

// The classes and the class records as they are stored, the module started; the recorder is
// empty afterwards.
class AssessBbs : public TestBbs {
  public:
    explicit AssessBbs(const PromptEntries& overrides = {},
                       const std::vector<ClassFields>& classes = assess_classes(),
                       const std::vector<RecordBytes>& raw_classes = {})
        : TestBbs({.prompts = overrides, .classes = classes}) {
        for (const RecordBytes& record : raw_classes) insert_raw_class(record);
        start();
    }

    // How the recorder shows the ledger, from open_ledger() on.
    const std::string& ledger_handle() const { return ledger_handle_; }

    // Puts an account into the snapshot as the nightly walk would read it.
    void judge(const AccountFields& fields) {
        RecordBytes record = encode_account(fields);
        ASSERT_EQ(record.size(), sizeof account_snapshot);
        memcpy(account_snapshot, record.data(), record.size());
    }

    // Opens the ledger as the nightly run does, through the module's host.
    void open_ledger() {
        ledger_database = host().open_database(ledger_layout::file_name, ledger_layout::size, 0, 0);
        ledger_handle_ = recorded_handle(ledger_database);
        recorder().clear();
    }

    // The user-id of the record the current database gives first: shows which one is current.
    std::string first_key_of_current_database() {
        RecordBytes record(class_layout::size, 0);
        char no_key[30] = {};
        runtime().read_record(record.data(), no_key, 0, read_first, 0);
        return field_text(record.data(), account_layout::user_id);
    }

  private:
    void insert_raw_class(const RecordBytes& record) {
        DatabaseHandle database = runtime().open_database("bbsclas.dat", 1392, 0, 0);
        runtime().select_database(database);
        ASSERT_NE(runtime().insert_record(record.data()), 0);
        runtime().restore_database();
        runtime().close_database(database);
    }

    std::string ledger_handle_;
};

}  // namespace zantok::testing

// A BBS for judging accounts: the module started on a prompt file, classes, ledger and snapshot.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "assess/account_snapshot.h"
#include "assess/ledger.h"
#include "frame/startup.h"
#include "runtime/records.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/bbs_records.h"
#include "tests/support/ledger_entry_printing.h"

namespace zantok::testing {

inline AccountFields account(const std::string& user_id, const std::string& class_name,
                             uint16_t days_left = 0, int32_t credits = 0,
                             const std::string& real_name = "") {
    return {.user_id = user_id,
            .real_name = real_name,
            .class_name = class_name,
            .days_left = days_left,
            .credits = credits};
}

inline ClassFields class_fields(const std::string& name, int16_t class_days,
                                bool credit_bit = false) {
    return {.name = name, .class_days = class_days, .credit_bit = credit_bit};
}

// The classes every AssessBbs holds: GOLD runs out, FOREVER never does, CREDIT has the credit bit.
inline std::vector<ClassFields> assess_classes() {
    return {
        class_fields("GOLD", 30),
        class_fields("FOREVER", -1),
        class_fields("CREDIT", 30, true),
    };
}

// A class record with any class_days and any flag byte.
inline RecordBytes raw_class(const std::string& name, int16_t class_days, uint8_t flags) {
    RecordBytes record = encode_class(class_fields(name, class_days));
    record[class_layout::class_flags.offset] = flags;
    return record;
}

inline void PrintTo(const LedgerEntry& entry, std::ostream* out) {
    *out << "{" << entry.user_id << ", " << entry.class_name << ", " << entry.days_left << " days, "
         << entry.credits << " credits}";
}

class AssessBbs {
  public:
    // The standard prompt file with the given entries replaced; the classes put before start-up.
    explicit AssessBbs(const PromptEntries& overrides = {},
                       const std::vector<ClassFields>& classes = assess_classes(),
                       const std::vector<RecordBytes>& raw_classes = {})
        : harness_(prepared(directory_.path(), overrides)) {
        for (const ClassFields& fields : classes) put_class(runtime(), fields);
        for (const RecordBytes& record : raw_classes) insert_raw("bbsclas.dat", 1392, record);
        harness_.start();
        class_handle_ = recorded_handle(class_database);
        account_handle_ = recorded_handle(runtime().variables().account_database);
        recorder().clear();
    }

    Runtime& runtime() { return harness_.runtime(); }
    RecordingHost& recorder() { return harness_.recorder(); }
    const std::filesystem::path& directory() const { return directory_.path(); }

    // How the recorder shows the class database, the account database and the ledger.
    const std::string& class_handle() const { return class_handle_; }
    const std::string& account_handle() const { return account_handle_; }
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

    void seed_entry(const LedgerEntry& entry) { seed_raw_entry(encode_ledger_entry(entry)); }
    void seed_raw_entry(const RecordBytes& record) {
        runtime().select_database(ledger_database);
        ASSERT_NE(runtime().insert_record(record.data()), 0);
        runtime().restore_database();
    }

    // The entry zantok.dat holds for a user, read through the runtime (not recorded).
    std::optional<RecordBytes> stored_entry_bytes(const std::string& user_id) {
        char key[30] = {};
        bounded_key(key, user_id);
        RecordBytes record(ledger_layout::size, 0);
        runtime().select_database(ledger_database);
        int16_t found = runtime().read_record(record.data(), key, 0, read_equal, 0);
        runtime().restore_database();
        if (found == 0)
            return std::nullopt;
        return record;
    }
    std::optional<LedgerEntry> stored_entry(const std::string& user_id) {
        std::optional<RecordBytes> record = stored_entry_bytes(user_id);
        if (!record)
            return std::nullopt;
        return decode_ledger_entry(record->data());
    }

    // The user-id of the record the current database gives first: shows which one is current.
    std::string first_key_of_current_database() {
        RecordBytes record(class_layout::size, 0);
        char no_key[30] = {};
        runtime().read_record(record.data(), no_key, 0, read_first, 0);
        return field_text(record.data(), account_layout::user_id);
    }

  private:
    static std::filesystem::path prepared(const std::filesystem::path& directory,
                                          const PromptEntries& overrides) {
        PromptEntries entries = standard_prompt_entries();
        for (const auto& [entry, value] : overrides) entries[entry] = value;
        write_prompt_file(directory, entries);
        return directory;
    }

    static void bounded_key(char (&key)[30], const std::string& text) {
        strncpy(key, text.c_str(), sizeof key - 1);
    }

    void insert_raw(const char* file, int16_t length, const RecordBytes& record) {
        DatabaseHandle database = runtime().open_database(file, length, 0, 0);
        runtime().select_database(database);
        ASSERT_NE(runtime().insert_record(record.data()), 0);
        runtime().restore_database();
        runtime().close_database(database);
    }

    // The recorder numbers handles as it first sees them; a balanced select and restore through
    // it shows the number it gives this one.
    std::string recorded_handle(DatabaseHandle database) {
        recorder().select_database(database);
        recorder().restore_database();
        const std::string& select = recorder().calls()[recorder().calls().size() - 2];
        size_t open = select.find('(');
        return select.substr(open + 1, select.size() - open - 2);
    }

    TempDir directory_;
    ModuleHarness harness_;
    std::string class_handle_;
    std::string account_handle_;
    std::string ledger_handle_;
};

}  // namespace zantok::testing

// A BBS for nightly runs: accounts, classes and letter files, the module started, the night run.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "assess/ledger.h"
#include "frame/startup.h"
#include "host/host_services_wrapper.h"
#include "nightly/scan.h"
#include "runtime/keyed_store.h"
#include "runtime/mail_store.h"
#include "runtime/records.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/bbs_records.h"
#include "tests/support/ledger_entry_printing.h"

namespace zantok::testing {

// Stands in front of another host and keeps a copy of each header and body handed to mail_submit,
// where in that header the addresses checked before it lay, and every work area the mail service
// was handed. It can refuse one size of obtain_memory, as a host short of memory would, and can
// give the module another answer of the address check than the host gave.
class MailTap final : public HostServicesWrapper {
  public:
    struct Submission {
        std::array<uint8_t, mail_header_layout::size> header;
        std::string body;
        // Offsets in the header of the sender and addressee of the check and finish before it.
        std::array<intptr_t, 4> address_offsets;
    };

    explicit MailTap(HostServices& inner) : HostServicesWrapper(inner) {}

    const std::vector<Submission>& submissions() const { return submissions_; }
    const std::vector<const void*>& work_areas() const { return work_areas_; }
    void refuse_memory_of_size(uint32_t size) { refused_size_ = size; }
    // The host still makes its check; the module is told this result in place of the host's.
    void answer_address_check(int16_t result) { address_check_answer_ = result; }

    // Blocks come filled with stray bytes, as an allocator's often do: the module must clear them.
    void* obtain_memory(uint32_t size) override {
        if (size == refused_size_)
            return nullptr;
        void* block = HostServicesWrapper::obtain_memory(size);
        if (block != nullptr)
            memset(block, 'Z', size);
        return block;
    }
    int16_t mail_init_work(void* w) override {
        work_areas_.push_back(w);
        return HostServicesWrapper::mail_init_work(w);
    }
    int16_t mail_check_addresses(void* w, const char* s, const char* a, int16_t f) override {
        work_areas_.push_back(w);
        addresses_[0] = s;
        addresses_[1] = a;
        int16_t result = HostServicesWrapper::mail_check_addresses(w, s, a, f);
        return address_check_answer_ ? *address_check_answer_ : result;
    }
    int16_t mail_finish_addresses(void* w, const char* s, const char* a, int16_t f) override {
        work_areas_.push_back(w);
        addresses_[2] = s;
        addresses_[3] = a;
        return HostServicesWrapper::mail_finish_addresses(w, s, a, f);
    }
    int16_t mail_submit(void* w, const void* header, const char* body, int16_t a, int16_t b,
                        int16_t c, int16_t d) override {
        work_areas_.push_back(w);
        Submission submission{};
        memcpy(submission.header.data(), header, mail_header_layout::size);
        submission.body = body;
        for (size_t i = 0; i < addresses_.size(); ++i)
            submission.address_offsets[i] =
                reinterpret_cast<intptr_t>(addresses_[i]) - reinterpret_cast<intptr_t>(header);
        submissions_.push_back(std::move(submission));
        return HostServicesWrapper::mail_submit(w, header, body, a, b, c, d);
    }

  private:
    std::vector<Submission> submissions_;
    std::vector<const void*> work_areas_;
    std::array<const char*, 4> addresses_{};
    uint32_t refused_size_ = 0xFFFFFFFF;
    std::optional<int16_t> address_check_answer_;
};

// The directory, the prompt file (standard entries with overrides), the runtime and the module.
// Fill it (classes, accounts, files, ledger entries), start() it, then run nights.
class NightlyBbs {
  public:
    explicit NightlyBbs(const PromptEntries& overrides = {}, RuntimeOptions options = {})
        : directory_(temp_.path() / "site" / "bbs"),
          harness_(prepared(directory_, overrides), std::move(options)),
          tap_(harness_.recorder()) {}

    Runtime& runtime() { return harness_.runtime(); }
    RecordingHost& recorder() { return harness_.recorder(); }
    MailTap& tap() { return tap_; }
    // The BBS directory, two levels below a temporary directory that nothing else uses.
    const std::filesystem::path& directory() const { return directory_; }
    const std::filesystem::path& outside() const { return temp_.path(); }

    void add_class(const std::string& name, int16_t class_days, const std::string& keys = "") {
        ClassFields fields;
        fields.name = name;
        fields.class_days = class_days;
        fields.keys = keys;
        put_class(runtime(), fields);
    }
    // Stores the account, or replaces the one of the same user-id.
    void add_account(const std::string& user_id, const std::string& class_name, uint16_t days_left,
                     int32_t credits, const std::string& keys = "") {
        AccountFields fields;
        fields.user_id = user_id;
        fields.class_name = class_name;
        fields.days_left = days_left;
        fields.credits = credits;
        fields.keys = keys;
        put_account(runtime(), fields);
    }
    // Stores count accounts PREFIX0000001, PREFIX0000002, ... alike but for their user-ids, in
    // one batch: a BBS of tens of thousands of accounts without a commit for each.
    void add_accounts(const std::string& prefix, int32_t count, const std::string& class_name,
                      uint16_t days_left, int32_t credits) {
        KeyedStore& store = runtime().store();
        KeyedStore::Transaction batch = store.transaction();
        AccountFields fields;
        fields.class_name = class_name;
        fields.days_left = days_left;
        fields.credits = credits;
        for (int32_t number = 1; number <= count; ++number) {
            char user_id[32];
            snprintf(user_id, sizeof user_id, "%s%07d", prefix.c_str(), static_cast<int>(number));
            fields.user_id = user_id;
            store.put(store.account_database(), encode_account(fields));
        }
        batch.commit();
    }
    void add_file(const std::string& name, const std::string& text) {
        write_text(directory() / name, text);
    }

    // Starts the module with the tap in front of the recorder; the recorder starts empty.
    void start() {
        harness_.start();
        bind_module_host(&tap_);
        account_handle_ = recorded_handle(runtime().variables().account_database);
        class_handle_ = recorded_handle(class_database);
        prompt_handle_ = recorded_handle_of_prompt_file();
        recorder().clear();
    }

    void run_night() {
        runtime().run_module_routine([] { zantok_nightly(); });
    }

    // How the recorder shows the account database, the class database and the prompt file.
    const std::string& account_handle() const { return account_handle_; }
    const std::string& class_handle() const { return class_handle_; }
    const std::string& prompt_handle() const { return prompt_handle_; }

    void seed_entry(const LedgerEntry& entry) {
        RecordBytes record = encode_ledger_entry(entry);
        with_ledger([&] { ASSERT_NE(runtime().insert_record(record.data()), 0); });
    }

    // The ledger entry of a user, read through the runtime (not recorded).
    std::optional<LedgerEntry> stored_entry(const std::string& user_id) {
        std::optional<LedgerEntry> entry;
        with_ledger([&] {
            char key[30] = {};
            strncpy(key, user_id.c_str(), sizeof key - 1);
            RecordBytes record(ledger_layout::size, 0);
            if (runtime().read_record(record.data(), key, 0, read_equal, 0) != 0)
                entry = decode_ledger_entry(record.data());
        });
        return entry;
    }

    // The audit entries the module wrote since start(), as recorded.
    std::vector<std::string> audit_calls() { return recorder().calls_of({"audit_entry"}); }

  private:
    static std::filesystem::path prepared(const std::filesystem::path& directory,
                                          const PromptEntries& overrides) {
        std::filesystem::create_directories(directory);
        PromptEntries entries = standard_prompt_entries();
        for (const auto& [entry, value] : overrides) entries[entry] = value;
        write_prompt_file(directory, entries);
        return directory;
    }

    template <typename Work>
    void with_ledger(Work work) {
        DatabaseHandle ledger =
            runtime().open_database(ledger_layout::file_name, ledger_layout::size, 0, 0);
        runtime().select_database(ledger);
        work();
        runtime().restore_database();
        runtime().close_database(ledger);
    }

    // The recorder numbers handles as it first sees them; a balanced select and restore through
    // it shows the number it gives this one.
    std::string recorded_handle(DatabaseHandle database) {
        recorder().select_database(database);
        recorder().restore_database();
        return argument_of(recorder().calls()[recorder().calls().size() - 2]);
    }
    std::string recorded_handle_of_prompt_file() {
        recorder().select_prompt_file(prompt_file);
        recorder().restore_prompt_file();
        return argument_of(recorder().calls()[recorder().calls().size() - 2]);
    }
    static std::string argument_of(const std::string& call) {
        size_t open = call.find('(');
        return call.substr(open + 1, call.size() - open - 2);
    }

    TempDir temp_;
    std::filesystem::path directory_;
    ModuleHarness harness_;
    MailTap tap_;
    std::string account_handle_;
    std::string class_handle_;
    std::string prompt_handle_;
};

// The first argument of a recorded call: "#3" of "seek_text_file(#3, 0, 2)".
inline std::string first_argument(const std::string& call) {
    size_t open = call.find('(');
    size_t end = call.find_first_of(",)", open);
    return call.substr(open + 1, end - open - 1);
}

}  // namespace zantok::testing

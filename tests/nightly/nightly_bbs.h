// A BBS for nightly runs: the tap in front of the recorder, many accounts at once, the night run.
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
#include "host/record_layout.h"
#include "nightly/scan.h"
#include "runtime/keyed_store.h"
#include "runtime/mail_store.h"
#include "runtime/records.h"
#include "tests/support/test_bbs.h"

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

// The BBS two levels below a temporary directory that nothing else uses. Fill it (classes,
// accounts, files, ledger entries), start() it with the tap in front of the recorder, then run
// nights.
class NightlyBbs : public TestBbs {
  public:
    explicit NightlyBbs(const PromptEntries& overrides = {}, RuntimeOptions options = {})
        : TestBbs({.prompts = overrides, .below = "site/bbs"}, std::move(options)),
          tap_(recorder()) {}

    MailTap& tap() { return tap_; }

    // Stores count accounts PREFIX0000001, PREFIX0000002, ... alike but for their user-ids, in
    // one batch: a BBS of tens of thousands of accounts without a commit for each.
    void add_accounts(const std::string& prefix, int32_t count, const std::string& class_name,
                      uint16_t days_left, int32_t credits) {
        KeyedStore& store = runtime().store();
        KeyedStore::Transaction batch = store.transaction();
        AccountFields fields{.class_name = class_name, .days_left = days_left, .credits = credits};
        for (int32_t number = 1; number <= count; ++number) {
            char user_id[32];
            snprintf(user_id, sizeof user_id, "%s%07d", prefix.c_str(), static_cast<int>(number));
            fields.user_id = user_id;
            store.put(store.account_database(), encode_account(fields));
        }
        batch.commit();
    }

    // Starts the module with the tap in front of the recorder; the recorder starts empty.
    void start() { TestBbs::start(&tap_); }

    void run_night() {
        runtime().run_module_routine([] { zantok_nightly(); });
    }

    // The audit entries the module wrote since start(), as recorded.
    std::vector<std::string> audit_calls() { return recorder().calls_of({"audit_entry"}); }

  private:
    MailTap tap_;
};

}  // namespace zantok::testing

// What one night of the module did, gathered from the host calls it made, for the sysop.
#include "sysop/night_report.h"

#include <strings.h>

#include "runtime/keyed_store.h"
#include "runtime/records.h"
#include "runtime/runtime.h"

namespace zantok {

namespace {

bool is_file(const std::string& file, const char* name) {
    return strcasecmp(file.c_str(), name) == 0;
}

// Follows the walk: a first or next read of the account database starts an account; the ledger
// reads that follow belong to it. The reconciliation reads the entry first; a second equal read
// that finds it is the one that holds the letter back.
class NightWatcher final : public RuntimeObserver {
  public:
    NightWatcher(NightReport& report, const NightOptions& options, RuntimeObserver* next)
        : report_(report), options_(options), next_(next) {}

    std::vector<int64_t> letter_ids;

    void record_read(const std::string& file, int16_t operation, const uint8_t* record) override {
        if (next_ != nullptr)
            next_->record_read(file, operation, record);
        if (is_file(file, KeyedStore::account_file_name) &&
            (operation == read_first || operation == read_first_greater)) {
            if (record == nullptr)
                return;
            user_id_ = field_text(record, account_layout::user_id);
            ledger_reads_ = 0;
            ++report_.accounts_read;
            if (options_.progress && options_.progress_every > 0 &&
                report_.accounts_read % options_.progress_every == 0)
                options_.progress(report_.accounts_read);
        } else if (is_file(file, ledger_layout::file_name) && operation == read_equal) {
            if (++ledger_reads_ >= 2 && record != nullptr)
                report_.held_back.push_back(user_id_);
        }
    }
    void record_inserted(const std::string& file, const uint8_t* record, bool added) override {
        if (next_ != nullptr)
            next_->record_inserted(file, record, added);
        if (added && record != nullptr && is_file(file, ledger_layout::file_name))
            report_.ledger_added.push_back(decode_ledger_entry(record));
    }
    void record_deleted(const std::string& file, const uint8_t* record) override {
        if (next_ != nullptr)
            next_->record_deleted(file, record);
        if (record != nullptr && is_file(file, ledger_layout::file_name))
            report_.ledger_removed.push_back(decode_ledger_entry(record));
    }
    void key_tested(const uint8_t* account, const std::string& key, int16_t result) override {
        if (next_ != nullptr)
            next_->key_tested(account, key, result);
        if (result != 0 && account != nullptr)
            report_.exempt.push_back(field_text(account, account_layout::user_id));
    }
    void mail_checked(const std::string& sender, const std::string& addressee,
                      int16_t result) override {
        if (next_ != nullptr)
            next_->mail_checked(sender, addressee, result);
        if (result != 1)
            report_.refused.push_back({sender, addressee});
    }
    void mail_submitted(const std::string& addressee, int64_t letter_id) override {
        if (next_ != nullptr)
            next_->mail_submitted(addressee, letter_id);
        letter_ids.push_back(letter_id);
    }
    void audit_written(const std::string& summary, const std::string& detail) override {
        if (next_ != nullptr)
            next_->audit_written(summary, detail);
        report_.audit.push_back({summary, detail});
    }

  private:
    NightReport& report_;
    const NightOptions& options_;
    RuntimeObserver* next_;
    std::string user_id_;
    int ledger_reads_ = 0;
};

// Puts the observer that was watching before back in place, however the night ends.
class ObserverInPlace {
  public:
    ObserverInPlace(Runtime& runtime, RuntimeObserver* watcher)
        : runtime_(runtime), previous_(runtime.observer()) {
        runtime_.set_observer(watcher);
    }
    ~ObserverInPlace() { runtime_.set_observer(previous_); }
    ObserverInPlace(const ObserverInPlace&) = delete;
    ObserverInPlace& operator=(const ObserverInPlace&) = delete;

  private:
    Runtime& runtime_;
    RuntimeObserver* previous_;
};

}  // namespace

NightReport run_night(Runtime& runtime, const NightOptions& options) {
    NightReport report;
    NightWatcher watcher(report, options, runtime.observer());
    ObserverInPlace watching(runtime, &watcher);
    run_atomic_night(runtime, [&] {
        report.letters.reserve(watcher.letter_ids.size());
        for (int64_t id : watcher.letter_ids)
            if (auto letter = runtime.mail().letter(id))
                report.letters.push_back(std::move(*letter));
    });
    return report;
}

}  // namespace zantok

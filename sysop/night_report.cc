// What one night of the module did, gathered from the host calls it made, for the sysop.
#include "sysop/night_report.h"

#include "runtime/ascii_case.h"
#include "runtime/keyed_store.h"
#include "runtime/records.h"
#include "runtime/runtime.h"

namespace zantok {

namespace {

bool is_file(const std::string& file, const char* name) {
    return equal_ignoring_case(file, name);
}

// Follows the walk: a first or next read of the account database starts an account; the ledger
// reads that follow belong to it.
class NightWatcher final : public RuntimeObserver {
  public:
    NightWatcher(NightReport& report, const NightOptions& options)
        : report_(report), options_(options) {}

    std::vector<int64_t> letter_ids;

    void record_read(const std::string& file, int16_t operation, const uint8_t* record) override {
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
            // "Held back" is read off the order of the module's ledger reads for an account: the
            // reconciliation reads the entry first (and may forget it); only for a due user does
            // record_warning read it again, and that second read finding the entry is what holds
            // the letter back. A module that read the ledger in another order would need another
            // rule here.
            if (++ledger_reads_ >= 2 && record != nullptr)
                report_.held_back.push_back(user_id_);
        }
    }
    void record_inserted(const std::string& file, const uint8_t* record, bool added) override {
        if (added && record != nullptr && is_file(file, ledger_layout::file_name))
            report_.ledger_added.push_back(decode_ledger_entry(record));
    }
    void record_deleted(const std::string& file, const uint8_t* record) override {
        if (record != nullptr && is_file(file, ledger_layout::file_name))
            report_.ledger_removed.push_back(decode_ledger_entry(record));
    }
    void key_tested(const uint8_t* account, const std::string& /*key*/, int16_t result) override {
        if (result != 0 && account != nullptr)
            report_.exempt.push_back(field_text(account, account_layout::user_id));
    }
    void mail_checked(const std::string& sender, const std::string& addressee,
                      int16_t result) override {
        if (result != 1)
            report_.refused.push_back({sender, addressee});
    }
    void mail_submitted(const std::string& /*addressee*/, int64_t letter_id) override {
        letter_ids.push_back(letter_id);
    }
    void audit_written(const std::string& summary, const std::string& detail) override {
        report_.audit.push_back({summary, detail});
    }

  private:
    NightReport& report_;
    const NightOptions& options_;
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
    NightWatcher watcher(report, options);
    // The observer already watching goes on hearing every hook, first, as it did before the night.
    ObserverFanOut both{runtime.observer(), &watcher};
    ObserverInPlace watching(runtime, &both);
    run_atomic_night(runtime, [&] {
        report.letters.reserve(watcher.letter_ids.size());
        for (int64_t id : watcher.letter_ids)
            if (auto letter = runtime.mail().letter(id))
                report.letters.push_back(std::move(*letter));
    });
    return report;
}

}  // namespace zantok

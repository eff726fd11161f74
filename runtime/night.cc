// One night of the module: its nightly routine run as one all-or-nothing batch, and what it did.
#include "runtime/night.h"

#include <stdlib.h>
#include <strings.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "runtime/keyed_store.h"
#include "runtime/module_registry.h"
#include "runtime/records.h"
#include "runtime/runtime.h"

namespace zantok {

LedgerEntry decode_ledger_entry(const uint8_t* record) {
    LedgerEntry entry;
    entry.user_id = field_text(record, ledger_record::user_id);
    entry.class_name = field_text(record, ledger_record::class_name);
    entry.days_left = read_u16(record, ledger_record::days_left.offset);
    entry.credits = read_i32(record, ledger_record::credits.offset);
    return entry;
}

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
        } else if (is_file(file, ledger_record::file_name) && operation == read_equal) {
            if (++ledger_reads_ >= 2 && record != nullptr)
                report_.held_back.push_back(user_id_);
        }
    }
    void record_inserted(const std::string& file, const uint8_t* record, bool added) override {
        if (next_ != nullptr)
            next_->record_inserted(file, record, added);
        if (added && record != nullptr && is_file(file, ledger_record::file_name))
            report_.ledger_added.push_back(decode_ledger_entry(record));
    }
    void record_deleted(const std::string& file, const uint8_t* record) override {
        if (next_ != nullptr)
            next_->record_deleted(file, record);
        if (record != nullptr && is_file(file, ledger_record::file_name))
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

// The night between the keyed store's begin_night and end_night: kept whole, or rolled back
// whole before anything that stopped it is passed on.
NightReport kept_or_rolled_back_night(Runtime& runtime, const NightOptions& options) {
    const ModuleRecord* record = runtime.registry().module_record();
    if (record == nullptr || record->slot7_nightly == nullptr)
        throw HostError("the night cannot run: the module registered no nightly routine");
    Routine nightly = record->slot7_nightly;

    // The mail store cannot be attached once the night's transaction is open.
    runtime.mail().open();

    NightReport report;
    NightWatcher watcher(report, options, runtime.observer());
    ObserverInPlace watching(runtime, &watcher);
    KeyedStore& store = runtime.store();
    store.begin_night();
    try {
        runtime.run_module_routine([&] { nightly(); });
        // Read within the night's own transaction: once the night is kept, nothing is left that
        // could fail and have the caller believe it was not.
        report.letters.reserve(watcher.letter_ids.size());
        for (int64_t id : watcher.letter_ids)
            if (auto letter = runtime.mail().letter(id))
                report.letters.push_back(std::move(*letter));
        // A commit that fails rolls the night back before it throws.
        store.end_night(true);
    } catch (...) {
        if (store.in_night()) {
            try {
                store.end_night(false);
            } catch (...) {
                // The night's own failure is what the caller needs to hear about; SQLite undoes
                // a transaction whose rollback failed when the file is next opened.
            }
        }
        throw;
    }
    return report;
}

std::string reason_of(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an error that carries no message";
    }
}

// The audit trail holds every night's outcome: after the rollback, an entry saying that the night
// failed and why. Should the trail itself refuse the entry, the night's failure is still what is
// passed on, with a word about the missing entry.
[[noreturn]] void report_failed_night(Runtime& runtime, const std::exception_ptr& failure) {
    const std::string why = reason_of(failure);
    try {
        runtime.audit_entry(failed_night_summary, why.c_str());
    } catch (const std::exception& audit_failure) {
        throw HostError(why + " (the audit trail could not record that the night failed: " +
                        audit_failure.what() + ")");
    }
    std::rethrow_exception(failure);
}

}  // namespace

NightReport run_night(Runtime& runtime, const NightOptions& options) {
    try {
        return kept_or_rolled_back_night(runtime, options);
    } catch (...) {
        report_failed_night(runtime, std::current_exception());
    }
}

ScratchDirectory::ScratchDirectory() {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error)
        base = "/tmp";
    std::string pattern = (base / "zantok-preview-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw HostError("cannot make a private directory for the preview under " + base.string() +
                        " (" + std::strerror(errno) + ")");
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

namespace {

bool ends_with_ignoring_case(const std::string& name, const std::string& suffix) {
    return name.size() >= suffix.size() &&
           strcasecmp(name.c_str() + name.size() - suffix.size(), suffix.c_str()) == 0;
}

bool is_journal(const std::string& name) {
    return ends_with_ignoring_case(name, "-journal") || ends_with_ignoring_case(name, "-wal") ||
           name.find("-mj") != std::string::npos;
}

void copy_files(const std::filesystem::path& from, const std::filesystem::path& to,
                const std::function<bool(const std::string&)>& wanted, bool whole) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::directory_iterator entries(from, error);
    if (error)
        throw HostError("cannot read the BBS directory " + from.string() + " (" + error.message() +
                        ")");
    for (const auto& entry : entries) {
        std::string name = entry.path().filename().string();
        if (whole && is_journal(name))
            throw HostError(from.string() + " holds " + name +
                            ", the journal of a write that was cut short; preview once the host "
                            "has recovered it (the next real night, or any zantok command that "
                            "reads that file, does)");
        if (!entry.is_regular_file(error) || !wanted(name))
            continue;
        fs::copy_file(entry.path(), to / name, fs::copy_options::overwrite_existing, error);
        if (error)
            throw HostError("cannot copy " + entry.path().string() + " for the preview (" +
                            error.message() + ")");
    }
}

}  // namespace

void copy_bbs_files(const std::filesystem::path& from, const std::filesystem::path& to) {
    copy_files(
        from, to, [](const std::string&) { return true; }, true);
}

void copy_bbs_files(const std::filesystem::path& from, const std::filesystem::path& to,
                    const std::vector<std::string>& names,
                    const std::vector<std::string>& suffixes) {
    copy_files(
        from, to,
        [&](const std::string& name) {
            for (const auto& wanted : names)
                if (strcasecmp(name.c_str(), wanted.c_str()) == 0)
                    return true;
            for (const auto& suffix : suffixes)
                if (ends_with_ignoring_case(name, suffix))
                    return true;
            return false;
        },
        false);
}

}  // namespace zantok

// What one night of the module did, gathered from the host calls it made, for the sysop.
#include "sysop/night_report.h"

#include <cstring>

#include "runtime/ascii_case.h"
#include "runtime/keyed_store.h"
#include "runtime/records.h"
#include "runtime/runtime.h"

namespace zantok {

namespace {

// The keyed files whose calls make up the report.
enum class WatchedFile { accounts, ledger, other };

// A name's kind, worked out once for each name the night reads under instead of comparing letter
// case on every read. The names are few: each is a file attached to the store's connection, and
// SQLite attaches no more than ten.
class FileKinds {
  public:
    WatchedFile of(const std::string& file) {
        for (const Known& known : known_)
            if (known.name == file)
                return known.kind;
        const WatchedFile kind =
            equal_ignoring_case(file, KeyedStore::account_file_name) ? WatchedFile::accounts
            : equal_ignoring_case(file, ledger_layout::file_name)    ? WatchedFile::ledger
                                                                     : WatchedFile::other;
        known_.push_back({file, kind});
        return kind;
    }

  private:
    struct Known {
        std::string name;
        WatchedFile kind;
    };
    std::vector<Known> known_;
};

std::string_view user_id_of(const uint8_t* account) {
    const char* text = reinterpret_cast<const char*>(account + account_layout::user_id.offset);
    return std::string_view(text, strnlen(text, account_layout::user_id.width));
}

// Follows the walk: a first or next read of the account database starts an account; the ledger
// reads that follow belong to it.
class NightWatcher final : public RuntimeObserver {
  public:
    NightWatcher(NightSink& sink, const NightOptions& options) : sink_(sink), options_(options) {
        if (options_.progress && options_.progress_every > 0)
            next_progress_ = options_.progress_every;
    }

    const NightTally& tally() const { return tally_; }

    void record_read(const std::string& file, int16_t operation, const uint8_t* record) override {
        const WatchedFile kind = kinds_.of(file);
        if (kind == WatchedFile::accounts &&
            (operation == read_first || operation == read_first_greater)) {
            if (record == nullptr)
                return;
            const std::string_view user_id = user_id_of(record);
            user_id_length_ = user_id.size();
            std::memcpy(user_id_, user_id.data(), user_id_length_);
            ledger_reads_ = 0;
            // No progress wanted leaves next_progress_ at 0, which the count never equals.
            if (++tally_.accounts_read == next_progress_) {
                next_progress_ += options_.progress_every;
                options_.progress(tally_.accounts_read);
            }
        } else if (kind == WatchedFile::ledger && operation == read_equal) {
            // "Held back" is read off the order of the module's ledger reads for an account: the
            // reconciliation reads the entry first (and may forget it); only for a due user does
            // record_warning read it again, and that second read finding the entry is what holds
            // the letter back. A module that read the ledger in another order would need another
            // rule here.
            if (++ledger_reads_ >= 2 && record != nullptr) {
                ++tally_.held_back;
                sink_.held_back(std::string_view(user_id_, user_id_length_));
            }
        }
    }
    void record_inserted(const std::string& file, const uint8_t* record, bool added) override {
        if (added && record != nullptr && kinds_.of(file) == WatchedFile::ledger) {
            ++tally_.ledger_added;
            sink_.ledger_added(record);
        }
    }
    void record_deleted(const std::string& file, const uint8_t* record) override {
        if (record != nullptr && kinds_.of(file) == WatchedFile::ledger) {
            ++tally_.ledger_removed;
            sink_.ledger_removed(record);
        }
    }
    void key_tested(const uint8_t* account, const std::string& /*key*/, int16_t result) override {
        if (result != 0 && account != nullptr) {
            ++tally_.exempt;
            sink_.exempt(user_id_of(account));
        }
    }
    void mail_checked(const std::string& sender, const std::string& addressee,
                      int16_t result) override {
        if (result != 1) {
            ++tally_.refused;
            sink_.refused(sender, addressee);
        }
    }
    void mail_submitted(const std::string& /*addressee*/, int64_t letter_id) override {
        if (tally_.letters++ == 0)
            tally_.first_letter_id = letter_id;
        tally_.last_letter_id = letter_id;
    }
    void audit_written(const std::string& summary, const std::string& detail) override {
        ++tally_.audit;
        sink_.audit(summary, detail);
    }

  private:
    NightSink& sink_;
    const NightOptions& options_;
    NightTally tally_;
    FileKinds kinds_;
    // The account being walked: its user-id copied, since the module's buffer is the module's.
    char user_id_[account_layout::user_id.width] = {};
    size_t user_id_length_ = 0;
    int ledger_reads_ = 0;
    int64_t next_progress_ = 0;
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

// Every list of the report held whole.
class WholeReport final : public NightSink {
  public:
    explicit WholeReport(NightReport& report) : report_(report) {}

    void held_back(std::string_view user_id) override { report_.held_back.emplace_back(user_id); }
    void exempt(std::string_view user_id) override { report_.exempt.emplace_back(user_id); }
    void ledger_added(const uint8_t* entry) override {
        report_.ledger_added.push_back(decode_ledger_entry(entry));
    }
    void ledger_removed(const uint8_t* entry) override {
        report_.ledger_removed.push_back(decode_ledger_entry(entry));
    }
    void refused(std::string_view sender, std::string_view addressee) override {
        report_.refused.push_back({std::string(sender), std::string(addressee)});
    }
    void audit(std::string_view summary, std::string_view detail) override {
        report_.audit.push_back({std::string(summary), std::string(detail)});
    }

  private:
    NightReport& report_;
};

}  // namespace

NightTally run_watched_night(Runtime& runtime, NightSink& sink, const NightOptions& options,
                             NightEnd end,
                             const std::function<void(const NightTally&)>& before_end) {
    NightWatcher watcher(sink, options);
    // The observer already watching goes on hearing every hook, first, as it did before the night;
    // with none, the watcher hears them without a fan-out between.
    ObserverFanOut both{runtime.observer(), &watcher};
    ObserverInPlace watching(
        runtime, runtime.observer() != nullptr ? static_cast<RuntimeObserver*>(&both) : &watcher);
    const auto at_the_end = [&] {
        if (before_end)
            before_end(watcher.tally());
    };
    if (end == NightEnd::kept)
        run_atomic_night(runtime, at_the_end);
    else
        run_preview_night(runtime, at_the_end);
    return watcher.tally();
}

NightReport run_night(Runtime& runtime, const NightOptions& options) {
    NightReport report;
    WholeReport whole(report);
    const NightTally tally =
        run_watched_night(runtime, whole, options, NightEnd::kept, [&](const NightTally& tally) {
            if (tally.letters == 0)
                return;
            report.letters.reserve(static_cast<size_t>(tally.letters));
            runtime.mail().for_each_letter_between(
                tally.first_letter_id, tally.last_letter_id,
                [&](const StoredLetter& letter) { report.letters.push_back(letter); });
        });
    report.accounts_read = tally.accounts_read;
    return report;
}

}  // namespace zantok

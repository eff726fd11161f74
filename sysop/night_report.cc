// What one night of the module did, gathered from the host calls it made, for the sysop.
#include "sysop/night_report.h"

#include <cstring>

#include "runtime/ascii_case.h"
#include "runtime/host_clock.h"
#include "runtime/keyed_store.h"
#include "runtime/records.h"
#include "runtime/runtime.h"
#include "sysop/reason_telling_host.h"

namespace zantok {

namespace {

// The keyed files whose calls make up the report.
enum class WatchedFile { accounts, ledger, other };

// A name's kind, worked out once for each file the night reads instead of comparing names on
// every read. The names come from the store (selected_name), each the string of one open file
// that stays where it is until a file is closed: each is known by where it lies, and all are
// forgotten once the store has closed a file. SQLite attaches no more than ten files.
class FileKinds {
  public:
    explicit FileKinds(const KeyedStore& store) : store_(store) {}

    WatchedFile of(const std::string& file) {
        if (detached_ != store_.files_detached())
            forget_all();
        // A night reads one file several times in a row (the class of an account, three times).
        if (last_ != nullptr && last_->name == &file)
            return last_->kind;
        for (const Known& known : known_)
            if (known.name == &file) {
                last_ = &known;
                return known.kind;
            }
        return learn(file);
    }

  private:
    [[gnu::noinline]] void forget_all() {
        known_.clear();
        last_ = nullptr;
        detached_ = store_.files_detached();
    }
    [[gnu::noinline]] WatchedFile learn(const std::string& file) {
        const WatchedFile kind =
            equal_ignoring_case(file, KeyedStore::account_file_name) ? WatchedFile::accounts
            : equal_ignoring_case(file, ledger_layout::file_name)    ? WatchedFile::ledger
                                                                     : WatchedFile::other;
        known_.push_back({&file, kind});
        last_ = nullptr;  // the push may have moved what it pointed at
        return kind;
    }

    struct Known {
        const std::string* name;
        WatchedFile kind;
    };
    const KeyedStore& store_;
    uint64_t detached_ = 0;
    std::vector<Known> known_;
    const Known* last_ = nullptr;  // of known_: the one found last
};

std::string_view text_of(const uint8_t* record, FieldSpan field) {
    const char* text = reinterpret_cast<const char*>(record + field.offset);
    return std::string_view(text, strnlen(text, field.width));
}

std::string_view user_id_of(const uint8_t* account) {
    return text_of(account, account_layout::user_id);
}

// Follows the walk: a first or next read of the account database starts an account; the ledger
// reads that follow belong to it.
class NightWatcher final : public RuntimeObserver {
  public:
    NightWatcher(Runtime& runtime, NightSink& sink, const NightOptions& options)
        : runtime_(runtime), sink_(sink), options_(options), kinds_(runtime.store()) {
        if (options_.progress && options_.progress_every > 0)
            next_progress_ = options_.progress_every;
    }

    const NightTally& tally() const { return tally_; }

    // Called for every keyed read of the night, most of them of the class file, which tell
    // nothing: what the others tell is worked out out of line, so that those pass at once.
    void record_read(const std::string& file, int16_t operation, const uint8_t* record) override {
        const WatchedFile kind = kinds_.of(file);
        if (kind == WatchedFile::accounts &&
            (operation == read_first || operation == read_first_greater)) {
            if (record != nullptr)
                account_walked(record);
        } else if (kind == WatchedFile::ledger && operation == read_equal) {
            // "Held back" is read off the order of the module's ledger reads for an account: the
            // reconciliation reads the entry first (and may forget it); only for a due user does
            // record_warning read it again, and that second read finding the entry is what holds
            // the letter back. A module that read the ledger in another order would need another
            // rule here.
            if (++ledger_reads_ >= 2 && record != nullptr)
                held_back(record);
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
    void key_tested(const uint8_t* account, std::string_view key, int16_t result,
                    KeyHolder holder) override {
        if (result != 0 && account != nullptr) {
            ++tally_.exempt;
            sink_.exempt(user_id_of(account));
            UserVerdict verdict;
            verdict.kind = VerdictKind::exempt;
            verdict.user_id = user_id_of(account);
            verdict.class_name = text_of(account, account_layout::class_name);
            verdict.key = key;
            verdict.key_holder = holder;
            sink_.verdict(verdict);
        }
    }
    void mail_checked(const std::string& sender, const std::string& addressee,
                      int16_t result) override {
        if (result != 1) {
            ++tally_.refused;
            sink_.refused(sender, addressee);
            sink_.verdict(due_verdict(VerdictKind::refused));
        }
    }
    void mail_submitted(const std::string& /*addressee*/, int64_t letter_id) override {
        if (tally_.letters++ == 0)
            tally_.first_letter_id = letter_id;
        tally_.last_letter_id = letter_id;
        UserVerdict verdict = due_verdict(VerdictKind::letter);
        verdict.letter_id = letter_id;
        sink_.verdict(verdict);
    }
    void audit_written(const std::string& summary, const std::string& detail) override {
        ++tally_.audit;
        // The trail dated the entry a moment ago by the same clock, which stands still within a
        // host call.
        const HostClock& clock = runtime_.clock();
        sink_.audit({summary, detail, HostClock::date_string(clock.today()),
                     clock.text().substr(date_and_space)});
    }

  private:
    [[gnu::noinline]] void account_walked(const uint8_t* record) {
        // The fields copied whole, their texts measured only when a verdict names them: most
        // accounts are read and passed over.
        std::memcpy(user_id_, record + account_layout::user_id.offset, sizeof user_id_);
        std::memcpy(class_name_, record + account_layout::class_name.offset, sizeof class_name_);
        credits_left_ = read_i32(record, account_layout::credits.offset);
        days_left_ = read_u16(record, account_layout::days_left.offset);
        ledger_reads_ = 0;
        // No progress wanted leaves next_progress_ at 0, which the count never equals.
        if (++tally_.accounts_read == next_progress_) {
            next_progress_ += options_.progress_every;
            options_.progress(tally_.accounts_read);
        }
    }
    [[gnu::noinline]] void held_back(const uint8_t* entry) {
        ++tally_.held_back;
        sink_.held_back(walked_user_id());
        UserVerdict verdict = due_verdict(VerdictKind::held_back);
        verdict.warned = decode_ledger_entry(entry);
        sink_.verdict(verdict);
    }

    static constexpr size_t date_and_space = 11;  // "YYYY-MM-DD " of the clock's text

    std::string_view walked_user_id() const {
        return {user_id_, strnlen(user_id_, sizeof user_id_)};
    }
    std::string_view walked_class_name() const {
        return {class_name_, strnlen(class_name_, sizeof class_name_)};
    }

    // A due user's verdict: the account being walked, and why the module found it due, when a
    // ReasonTellingHost hears it.
    UserVerdict due_verdict(VerdictKind kind) const {
        UserVerdict verdict;
        verdict.kind = kind;
        verdict.user_id = walked_user_id();
        verdict.class_name = walked_class_name();
        if (options_.reasons != nullptr) {
            const ComposedTexts& composed = options_.reasons->composed();
            verdict.reasons = {.told = true,
                               .credits = composed.credits,
                               .days = composed.days,
                               .credits_left = credits_left_,
                               .credit_threshold = options_.reasons->credit_threshold(),
                               .days_left = days_left_,
                               .day_threshold = options_.reasons->day_threshold()};
        }
        return verdict;
    }

    Runtime& runtime_;
    NightSink& sink_;
    const NightOptions& options_;
    NightTally tally_;
    FileKinds kinds_;
    // The account being walked, its texts copied, since the module's buffer is the module's.
    char user_id_[account_layout::user_id.width] = {};
    char class_name_[account_layout::class_name.width] = {};
    int32_t credits_left_ = 0;
    uint16_t days_left_ = 0;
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
    void audit(const AuditLine& line) override { report_.audit.push_back(line); }
    void verdict(const UserVerdict& verdict) override { report_.verdicts.push_back(verdict); }

  private:
    NightReport& report_;
};

}  // namespace

NightTally run_watched_night(Runtime& runtime, NightSink& sink, const NightOptions& options,
                             NightEnd end,
                             const std::function<void(const NightTally&)>& before_end) {
    NightWatcher watcher(runtime, sink, options);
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

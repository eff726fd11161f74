// One night of the module: its nightly routine run as one all-or-nothing batch.
#include "runtime/night.h"

#include <exception>
#include <optional>
#include <string>

#include "runtime/append_held.h"
#include "runtime/audit_trail.h"
#include "runtime/earlier_nights.h"
#include "runtime/held_appends.h"
#include "runtime/kept_nights.h"
#include "runtime/keyed_store.h"
#include "runtime/mail_store.h"
#include "runtime/module_registry.h"
#include "runtime/nights_file.h"
#include "runtime/nights_under_way.h"
#include "runtime/runtime.h"
#include "runtime/text_files.h"

namespace zantok {

namespace {

Routine nightly_routine(Runtime& runtime) {
    const ModuleRecord* record = runtime.registry().module_record();
    if (record == nullptr || record->slot7_nightly == nullptr)
        throw HostError("the night cannot run: the module registered no nightly routine");
    return record->slot7_nightly;
}

// The text files' night, from the module's routine to the night's end however it ends; a night
// inside one already begun leaves it to the outer one.
class TextFilesNight {
  public:
    explicit TextFilesNight(TextFiles& files) : files_(files), began_(!files.in_night()) {
        if (began_)
            files_.begin_night();
    }
    ~TextFilesNight() {
        if (began_)
            files_.end_night();
    }
    TextFilesNight(const TextFilesNight&) = delete;
    TextFilesNight& operator=(const TextFilesNight&) = delete;

  private:
    TextFiles& files_;
    bool began_;
};

// Rolls back the open night before what stopped it is passed on.
void roll_back(KeyedStore& store) {
    if (!store.in_night())
        return;
    try {
        store.end_night(false);
    } catch (...) {
        // The night's own failure is what the caller needs to hear about; SQLite undoes a
        // transaction whose rollback failed when the file is next opened.
    }
}

// While it stands, what the night appends to text files and the audit trail is held in its
// transaction instead of written.
class AppendsHeld {
  public:
    AppendsHeld(Runtime& runtime, HeldAppends& held) : runtime_(runtime) {
        runtime_.text_files().hold_appends_in(&held);
        runtime_.audit().hold_entries_in(&held);
    }
    ~AppendsHeld() {
        runtime_.text_files().hold_appends_in(nullptr);
        runtime_.audit().hold_entries_in(nullptr);
    }
    AppendsHeld(const AppendsHeld&) = delete;
    AppendsHeld& operator=(const AppendsHeld&) = delete;

  private:
    Runtime& runtime_;
};

// What the night keeps outside its transaction: nights.dat on a connection of its own, for what
// comes before and after the transaction, and the night's marker, once it is made.
struct NightRecord {
    std::optional<NightsFile> nights;
    std::optional<NightUnderWay> under_way;
};

// The night between the keyed store's begin_night and end_night: kept whole, or rolled back
// whole before anything that stopped it is passed on.
void kept_or_rolled_back_night(Runtime& runtime, const std::function<void()>& before_commit,
                               NightRecord& record) {
    Routine nightly = nightly_routine(runtime);
    const NightMoment began = night_moment(runtime);

    // The mail store and the record of kept nights cannot be attached once the night's
    // transaction is open. A night inside a night is begin_night's to refuse.
    runtime.mail().open();
    if (!runtime.store().in_night())
        attach_kept_nights(runtime);

    KeyedStore& store = runtime.store();
    store.begin_night();
    TextFilesNight text_night(runtime.text_files());
    try {
        // What earlier nights left goes to the files first, so that they keep the order in which
        // things happened; then the night is marked as under way, and its transaction records it
        // as ended as it is kept.
        record.nights = NightsFile::open_existing(runtime);
        if (!record.nights)
            throw HostError("the night cannot begin: " +
                            (runtime.directory() / kept_nights_file_name).string() +
                            " has gone since it was attached");
        if (std::optional<MarkedNight> other = settle_earlier_nights(runtime, *record.nights))
            throw HostError("the night cannot begin: the night of " + other->began.date +
                            " begun at " + other->began.time + " is under way (pid " +
                            std::to_string(other->process.pid) + ")");
        record.under_way.emplace(runtime, next_night_number(*record.nights), began);
        {
            // The night's transaction opens with its first write, which may be a held one.
            HeldAppends held(runtime,
                             {.db = store.connection(),
                              .schema = "nights",
                              .open = [&] { store.begin_if_needed(); },
                              .failure =
                                  [&](int result) {
                                      return store.transaction_failure(result,
                                                                       kept_nights_file_name);
                                  }},
                             record.under_way->number());
            {
                AppendsHeld holding(runtime, held);
                runtime.run_module_routine([&] { nightly(); });
                if (before_commit)
                    before_commit();
            }
            record_kept_night(runtime, began);
            record.under_way->end_in_night(runtime);
            held.seal();
        }
        // A commit that fails rolls the night back before it throws.
        store.end_night(true);
    } catch (...) {
        roll_back(store);
        throw;
    }
}

// The night is kept: what it held goes to the files. Should a file refuse it, the night stays
// kept and its text stays held, to be appended as the host next starts or the next night
// begins; the audit trail says so if it can.
void append_kept_night(Runtime& runtime, NightsFile& nights) {
    try {
        append_held(runtime, nights);
    } catch (const std::exception& error) {
        try {
            runtime.audit().write(waiting_appends_summary, error.what());
        } catch (...) {
            // The trail may be the file that refuses.
        }
    }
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
[[noreturn]] void report_failed_night(Runtime& runtime, const std::exception_ptr& failure,
                                      NightRecord& record) {
    const std::string why = reason_of(failure);
    std::string unrecorded;
    try {
        runtime.audit_entry(failed_night_summary, why.c_str());
    } catch (const std::exception& audit_failure) {
        unrecorded = audit_failure.what();
    }
    // Told as failed, the night is no longer under way.
    if (record.under_way)
        record.under_way->remove_marker();
    if (!unrecorded.empty())
        throw HostError(
            why + " (the audit trail could not record that the night failed: " + unrecorded + ")");
    std::rethrow_exception(failure);
}

}  // namespace

void run_atomic_night(Runtime& runtime, const std::function<void()>& before_commit) {
    NightRecord record;
    try {
        kept_or_rolled_back_night(runtime, before_commit, record);
    } catch (...) {
        report_failed_night(runtime, std::current_exception(), record);
    }
    // Kept: the marker has done its work (a marker left behind is settled as kept, by the
    // night's number in nights.dat), and what the night held goes to the files.
    record.under_way->remove_marker();
    append_kept_night(runtime, *record.nights);
}

void run_preview_night(Runtime& runtime, const std::function<void()>& before_rollback) {
    Routine nightly = nightly_routine(runtime);
    // The mail store cannot be attached once the night's transaction is open.
    runtime.mail().open();
    KeyedStore& store = runtime.store();
    store.begin_night();
    TextFilesNight text_night(runtime.text_files());
    try {
        runtime.run_module_routine([&] { nightly(); });
        if (before_rollback)
            before_rollback();
    } catch (...) {
        roll_back(store);
        throw;
    }
    store.end_night(false);
}

}  // namespace zantok

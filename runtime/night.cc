// One night of the module: its nightly routine run as one all-or-nothing batch.
#include "runtime/night.h"

#include <exception>
#include <string>

#include "runtime/kept_nights.h"
#include "runtime/keyed_store.h"
#include "runtime/mail_store.h"
#include "runtime/module_registry.h"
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

// The night between the keyed store's begin_night and end_night: kept whole, or rolled back
// whole before anything that stopped it is passed on.
void kept_or_rolled_back_night(Runtime& runtime, const std::function<void()>& before_commit) {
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
        runtime.run_module_routine([&] { nightly(); });
        if (before_commit)
            before_commit();
        record_kept_night(runtime, began);
        // A commit that fails rolls the night back before it throws.
        store.end_night(true);
    } catch (...) {
        roll_back(store);
        throw;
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

void run_atomic_night(Runtime& runtime, const std::function<void()>& before_commit) {
    try {
        kept_or_rolled_back_night(runtime, before_commit);
    } catch (...) {
        report_failed_night(runtime, std::current_exception());
    }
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

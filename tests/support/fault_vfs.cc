// A test SQLite VFS over the default one: counts the file calls a run makes, fails a chosen one
// with a chosen error, or from a chosen call on lets nothing more reach the disk.
#include "tests/support/fault_vfs.h"

#include <sqlite3.h>

#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace zantok::testing {

namespace {

// The test's plan and what the run did so far. SQLite may call from any thread of the process;
// the tests run one connection at a time, the mutex only keeps the books straight.
struct FaultState {
    std::mutex mutex;
    // In order of arrival; a call's position here is the sequence number that power loss is
    // measured against.
    std::vector<CallPoint> calls;
    // Calls so far for each pair of file label and kind, which supplies CallPoint::index.
    std::map<std::pair<std::string, FileCall>, int> counts;
    std::optional<InjectedFault> fault;
    // A position in calls across all files and kinds, unlike the per-file index of a fault.
    std::optional<int> power_lost_at;
    int injected = 0;
};

FaultState& state() {
    static FaultState instance;
    return instance;
}

// Set once by install() before registration. The forwarding functions pass this pointer on, not
// their own VFS argument, because the default VFS expects its own object.
sqlite3_vfs* real_vfs = nullptr;
sqlite3_vfs fault_vfs{};

// The name a call point gives a file: its own name without the directory; a super-journal's
// name ends in a random part, so every one is called the same.
std::string label_of(const char* path) {
    // SQLite passes a null name for temporary files; the empty label makes judge let them through
    // uncounted.
    if (path == nullptr)
        return {};
    const char* slash = std::strrchr(path, '/');
    std::string name = slash != nullptr ? slash + 1 : path;
    if (name.find("-mj") != std::string::npos)
        return "super-journal";
    return name;
}

bool ends_with(const std::string& text, const std::string& suffix) {
    // The size test comes first so that the subtraction cannot wrap around.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

enum class Verdict { pass_on, fail, drop };

// Counts the call and says what becomes of it: passed on, failed with *error, or dropped (lost
// power: it reports success and does nothing).
Verdict judge(const std::string& file, FileCall call, int* error) {
    if (file.empty())
        return Verdict::pass_on;  // SQLite's nameless temporary files are not the BBS's
    FaultState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    // The old value is the index, so the second sync of one file gets index 1.
    const int index = s.counts[{file, call}]++;
    // Taken before the push, so the first call after a reset is number 0. Calls that are then
    // failed or dropped are counted too.
    const int sequence = static_cast<int>(s.calls.size());
    s.calls.push_back(CallPoint{file, call, index});
    // Indexes are kept per file, so a suffix matching several files can fail once on each:
    // "-journal" with index 0 hits the first such call of every journal. The suffix "mail.dat"
    // does not match "mail.dat-journal".
    if (s.fault && s.fault->call == call && s.fault->index == index &&
        ends_with(file, s.fault->file_suffix)) {
        ++s.injected;
        *error = s.fault->error;
        return Verdict::fail;
    }
    // With power lost at 3, calls 0 to 2 pass and later ones are dropped, except opens and locks.
    // An injected fault is tested first and wins.
    if (s.power_lost_at && sequence >= *s.power_lost_at && call != FileCall::open &&
        call != FileCall::lock)
        return Verdict::drop;
    return Verdict::pass_on;
}

// An open file: the wrapper's own part first, the default VFS's file right after it.
struct FaultFile {
    // Must stay the first member: SQLite sees only a sqlite3_file pointer, which is cast back to
    // FaultFile.
    sqlite3_file base;
    // Points into the same block SQLite allocated, so it is never freed separately.
    sqlite3_file* real;
    // Owned, and a raw pointer because SQLite supplies plain bytes on which no constructor or
    // destructor runs.
    std::string* label;
};

sqlite3_file* real_of(sqlite3_file* file) {
    return reinterpret_cast<FaultFile*>(file)->real;
}
const std::string& label(sqlite3_file* file) {
    return *reinterpret_cast<FaultFile*>(file)->label;
}

// The default VFS closes its file first, then the label is freed; its result is returned either
// way.
int fault_close(sqlite3_file* file) {
    auto* own = reinterpret_cast<FaultFile*>(file);
    const int result =
        own->real->pMethods != nullptr ? own->real->pMethods->xClose(own->real) : SQLITE_OK;
    delete own->label;
    own->label = nullptr;
    return result;
}

// Reads are not judged, so after power loss they show what the disk holds, without the dropped
// writes.
int fault_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    return real_of(file)->pMethods->xRead(real_of(file), buffer, amount, offset);
}

int fault_write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    int error = SQLITE_OK;
    // Judged before anything is forwarded, so a failed write leaves the real file untouched rather
    // than half written.
    switch (judge(label(file), FileCall::write, &error)) {
        case Verdict::fail:
            return error;
        case Verdict::drop:
            return SQLITE_OK;
        case Verdict::pass_on:
            break;
    }
    return real_of(file)->pMethods->xWrite(real_of(file), buffer, amount, offset);
}

int fault_truncate(sqlite3_file* file, sqlite3_int64 size) {
    int error = SQLITE_OK;
    switch (judge(label(file), FileCall::truncate, &error)) {
        case Verdict::fail:
            return error;
        case Verdict::drop:
            return SQLITE_OK;
        case Verdict::pass_on:
            break;
    }
    return real_of(file)->pMethods->xTruncate(real_of(file), size);
}

int fault_sync(sqlite3_file* file, int flags) {
    int error = SQLITE_OK;
    switch (judge(label(file), FileCall::sync, &error)) {
        case Verdict::fail:
            return error;
        case Verdict::drop:
            return SQLITE_OK;
        case Verdict::pass_on:
            break;
    }
    return real_of(file)->pMethods->xSync(real_of(file), flags);
}

int fault_file_size(sqlite3_file* file, sqlite3_int64* size) {
    return real_of(file)->pMethods->xFileSize(real_of(file), size);
}

int fault_lock(sqlite3_file* file, int level) {
    int error = SQLITE_OK;
    // Only failure needs handling, as judge never drops a lock.
    if (judge(label(file), FileCall::lock, &error) == Verdict::fail)
        return error;
    return real_of(file)->pMethods->xLock(real_of(file), level);
}

int fault_unlock(sqlite3_file* file, int level) {
    // Unlocks are not judged, so a plan cannot keep a lock from being given back.
    return real_of(file)->pMethods->xUnlock(real_of(file), level);
}

int fault_check_reserved_lock(sqlite3_file* file, int* reserved) {
    return real_of(file)->pMethods->xCheckReservedLock(real_of(file), reserved);
}

int fault_file_control(sqlite3_file* file, int op, void* argument) {
    return real_of(file)->pMethods->xFileControl(real_of(file), op, argument);
}

int fault_sector_size(sqlite3_file* file) {
    return real_of(file)->pMethods->xSectorSize(real_of(file));
}

int fault_device_characteristics(sqlite3_file* file) {
    return real_of(file)->pMethods->xDeviceCharacteristics(real_of(file));
}

// Version 1: no shared memory and no memory mapping, which the keyed files (rollback journals,
// no mmap) never ask for; every page then goes through xRead and xWrite, where faults are made.
const sqlite3_io_methods fault_methods = {
    1,
    fault_close,
    fault_read,
    fault_write,
    fault_truncate,
    fault_sync,
    fault_file_size,
    fault_lock,
    fault_unlock,
    fault_check_reserved_lock,
    fault_file_control,
    fault_sector_size,
    fault_device_characteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

int fault_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    auto* own = reinterpret_cast<FaultFile*>(file);
    // SQLite calls xClose after a failed open if the methods are set, so they stay null until the
    // open has succeeded.
    own->base.pMethods = nullptr;
    // The default VFS's file begins right after the wrapper, in the extra room that szOsFile
    // reserves.
    own->real = reinterpret_cast<sqlite3_file*>(own + 1);
    // Cleared so that a failed open can tell whether the default VFS installed methods.
    own->real->pMethods = nullptr;
    own->label = nullptr;
    std::string file_label = label_of(name);
    int error = SQLITE_OK;
    if (judge(file_label, FileCall::open, &error) == Verdict::fail)
        return error;
    const int result = real_vfs->xOpen(real_vfs, name, own->real, flags, out_flags);
    if (result != SQLITE_OK) {
        // The default VFS may leave methods to close even after a failure.
        if (own->real->pMethods != nullptr)
            own->real->pMethods->xClose(own->real);
        return result;
    }
    // Allocated only after success; from here fault_close is responsible for freeing it.
    own->label = new std::string(std::move(file_label));
    own->base.pMethods = &fault_methods;
    return SQLITE_OK;
}

int fault_delete(sqlite3_vfs*, const char* name, int sync_directory) {
    int error = SQLITE_OK;
    // A dropped removal leaves the file in place. For a rollback journal that can mean a hot
    // journal, which the next opening rolls back.
    switch (judge(label_of(name), FileCall::remove, &error)) {
        case Verdict::fail:
            return error;
        case Verdict::drop:
            return SQLITE_OK;
        case Verdict::pass_on:
            break;
    }
    return real_vfs->xDelete(real_vfs, name, sync_directory);
}

int fault_access(sqlite3_vfs*, const char* name, int flags, int* result) {
    // Asks the real disk and is not counted, so a file whose removal was dropped is still reported
    // as present.
    return real_vfs->xAccess(real_vfs, name, flags, result);
}

int fault_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return real_vfs->xFullPathname(real_vfs, name, size, out);
}

int fault_randomness(sqlite3_vfs*, int size, char* out) {
    return real_vfs->xRandomness(real_vfs, size, out);
}

int fault_sleep(sqlite3_vfs*, int microseconds) {
    return real_vfs->xSleep(real_vfs, microseconds);
}

int fault_current_time(sqlite3_vfs*, double* now) {
    return real_vfs->xCurrentTime(real_vfs, now);
}

int fault_last_error(sqlite3_vfs*, int size, char* out) {
    // The entry may be null in a VFS; 0 then stands for no further error code.
    return real_vfs->xGetLastError != nullptr ? real_vfs->xGetLastError(real_vfs, size, out) : 0;
}

int fault_current_time_int64(sqlite3_vfs*, sqlite3_int64* now) {
    return real_vfs->xCurrentTimeInt64(real_vfs, now);
}

}  // namespace

const char* file_call_name(FileCall call) {
    switch (call) {
        case FileCall::open:
            return "open";
        case FileCall::write:
            return "write";
        case FileCall::sync:
            return "sync";
        case FileCall::truncate:
            return "truncate";
        case FileCall::lock:
            return "lock";
        case FileCall::remove:
            return "delete";
    }
    // Reached only by a value outside the enumerators; with no default label the compiler can warn
    // about an unhandled new one.
    return "?";
}

std::string CallPoint::text() const {
    // The second sync of the mail journal reads "sync #1 of mail.dat-journal", since the index
    // starts at 0.
    return std::string(file_call_name(call)) + " #" + std::to_string(index) + " of " + file;
}

const char* FaultVfs::install() {
    static std::once_flag installed;
    // Registration happens once even if several threads call; later calls just return the name.
    std::call_once(installed, [] {
        // Initialization registers the built-in VFSes, so it must come before the default one is
        // looked up.
        sqlite3_initialize();
        real_vfs = sqlite3_vfs_find(nullptr);
        // Version 2 is the one that adds xCurrentTimeInt64; the system-call entries of version 3
        // are not offered.
        fault_vfs.iVersion = 2;
        // SQLite allocates this many bytes per open file, enough for the wrapper followed by the
        // default VFS's own structure.
        fault_vfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + real_vfs->szOsFile;
        fault_vfs.mxPathname = real_vfs->mxPathname;
        fault_vfs.zName = vfs_name;
        fault_vfs.xOpen = fault_open;
        fault_vfs.xDelete = fault_delete;
        fault_vfs.xAccess = fault_access;
        fault_vfs.xFullPathname = fault_full_pathname;
        fault_vfs.xRandomness = fault_randomness;
        fault_vfs.xSleep = fault_sleep;
        fault_vfs.xCurrentTime = fault_current_time;
        fault_vfs.xGetLastError = fault_last_error;
        fault_vfs.xCurrentTimeInt64 = fault_current_time_int64;
        // The 0 keeps the existing default VFS as the default.
        sqlite3_vfs_register(&fault_vfs, 0);
    });
    return vfs_name;
}

void FaultVfs::reset() {
    FaultState& s = state();
    // One lock covers the whole reset, and calls and counts are cleared together so that sequence
    // numbers and indexes both restart at 0.
    std::lock_guard<std::mutex> guard(s.mutex);
    s.calls.clear();
    s.counts.clear();
    s.fault.reset();
    s.power_lost_at.reset();
    s.injected = 0;
}

std::vector<CallPoint> FaultVfs::calls() {
    FaultState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    // Returns a copy, which stays usable after the next reset.
    return s.calls;
}

int FaultVfs::faults_injected() {
    FaultState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    return s.injected;
}

void FaultVfs::inject(const InjectedFault& fault) {
    FaultState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    // Replaces any earlier fault, so one is armed at a time. Counts are kept, so the index is
    // measured from the last reset.
    s.fault = fault;
}

void FaultVfs::lose_power_at(int call) {
    FaultState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.power_lost_at = call;
}

bool FaultVfs::power_lost() {
    FaultState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    // True once the chosen call has itself been counted: with 3 set, three calls give false and
    // the fourth gives true.
    return s.power_lost_at && static_cast<int>(s.calls.size()) > *s.power_lost_at;
}

}  // namespace zantok::testing

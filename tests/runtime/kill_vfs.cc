// A test SQLite VFS over the default one that counts the file calls a run makes and kills the
// process (SIGKILL) as a chosen one reaches it, before it is passed on: the files are then as a
// process killed at that point leaves them.
#include "tests/runtime/kill_vfs.h"

#include <signal.h>
#include <sqlite3.h>

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace zantok::testing {

namespace {

// Sits between SQLite and the default VFS: each open file is a wrapper holding the real file, and
// every operation is forwarded to the real one. Opens, writes, truncates, syncs, locks and deletes
// first pass through one counter, which logs them and compares them with the chosen kill point.
// Install must come before a connection names this VFS, since the wrappers forward through the
// pointer it sets. A log taken from one run supplies the points at which a later run, started from
// a reset, can be killed.
struct KillState {
    std::mutex mutex;
    std::vector<CallPoint> calls;
    // The next index for each pair of file and call kind, so writes and syncs of one file are
    // numbered separately.
    std::map<std::pair<std::string, FileCall>, int> counts;
    std::optional<CallPoint> kill_point;
};

KillState& state() {
    static KillState instance;
    return instance;
}

sqlite3_vfs* real_vfs = nullptr;
sqlite3_vfs kill_vfs{};

// Reduces a path to its last component, so runs in different directories give equal labels:
// "/tmp/a/mail.dat-journal" becomes "mail.dat-journal". A null path gives an empty label, which
// the counter ignores.
std::string label_of(const char* path) {
    if (path == nullptr)
        return {};
    const char* slash = std::strrchr(path, '/');
    std::string name = slash != nullptr ? slash + 1 : path;
    // SQLite puts random characters in a super-journal's name, so a fixed label is needed for a
    // point to match in another run.
    if (name.find("-mj") != std::string::npos)
        return "super-journal";
    return name;
}

// Counts the call; at the chosen point the process ends here and now, as kill -9 would end it.
void count(const std::string& file, FileCall call) {
    if (file.empty())
        return;  // SQLite's nameless temporary files are not the BBS's
    KillState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    // Post-increment makes indexes start at 0: the third write of a file has index 2. The lock
    // held here keeps the log's order in step with the indexes.
    const int index = s.counts[{file, call}]++;
    s.calls.push_back(CallPoint{file, call, index});
    if (s.kill_point && s.kill_point->file == file && s.kill_point->call == call &&
        s.kill_point->index == index)
        ::raise(SIGKILL);
}

// The base must stay the first member: SQLite holds only a pointer to it, and the casts below turn
// that back into the whole wrapper.
struct KillFile {
    sqlite3_file base;
    sqlite3_file* real;
    std::string* label;
};

sqlite3_file* real_of(sqlite3_file* file) {
    return reinterpret_cast<KillFile*>(file)->real;
}
const std::string& label(sqlite3_file* file) {
    return *reinterpret_cast<KillFile*>(file)->label;
}

// The label is owned by the wrapper and freed here, whatever the real close returns.
int kill_close(sqlite3_file* file) {
    auto* own = reinterpret_cast<KillFile*>(file);
    const int result =
        own->real->pMethods != nullptr ? own->real->pMethods->xClose(own->real) : SQLITE_OK;
    delete own->label;
    own->label = nullptr;
    return result;
}
int kill_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    return real_of(file)->pMethods->xRead(real_of(file), buffer, amount, offset);
}
int kill_write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    // Counting comes before forwarding, so a kill at index 2 leaves writes 0 and 1 passed on and
    // the third not.
    count(label(file), FileCall::write);
    return real_of(file)->pMethods->xWrite(real_of(file), buffer, amount, offset);
}
int kill_truncate(sqlite3_file* file, sqlite3_int64 size) {
    count(label(file), FileCall::truncate);
    return real_of(file)->pMethods->xTruncate(real_of(file), size);
}
int kill_sync(sqlite3_file* file, int flags) {
    count(label(file), FileCall::sync);
    return real_of(file)->pMethods->xSync(real_of(file), flags);
}
int kill_file_size(sqlite3_file* file, sqlite3_int64* size) {
    return real_of(file)->pMethods->xFileSize(real_of(file), size);
}
int kill_lock(sqlite3_file* file, int level) {
    // Each attempt takes an index, even one the real file then refuses as busy.
    count(label(file), FileCall::lock);
    return real_of(file)->pMethods->xLock(real_of(file), level);
}
int kill_unlock(sqlite3_file* file, int level) {
    return real_of(file)->pMethods->xUnlock(real_of(file), level);
}
int kill_check_reserved_lock(sqlite3_file* file, int* reserved) {
    return real_of(file)->pMethods->xCheckReservedLock(real_of(file), reserved);
}
int kill_file_control(sqlite3_file* file, int op, void* argument) {
    return real_of(file)->pMethods->xFileControl(real_of(file), op, argument);
}
int kill_sector_size(sqlite3_file* file) {
    return real_of(file)->pMethods->xSectorSize(real_of(file));
}
int kill_device_characteristics(sqlite3_file* file) {
    return real_of(file)->pMethods->xDeviceCharacteristics(real_of(file));
}

// Version 1, as FaultVfs: the keyed files use rollback journals and no memory mapping.
const sqlite3_io_methods kill_methods = {
    1,
    kill_close,
    kill_read,
    kill_write,
    kill_truncate,
    kill_sync,
    kill_file_size,
    kill_lock,
    kill_unlock,
    kill_check_reserved_lock,
    kill_file_control,
    kill_sector_size,
    kill_device_characteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

int kill_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    auto* own = reinterpret_cast<KillFile*>(file);
    own->base.pMethods = nullptr;
    // The real file lives directly behind the wrapper, in the same block SQLite allocates;
    // szOsFile must cover both.
    own->real = reinterpret_cast<sqlite3_file*>(own + 1);
    own->real->pMethods = nullptr;
    own->label = nullptr;
    std::string file_label = label_of(name);
    // Counted before the real open, so an open that fails still uses up an index.
    count(file_label, FileCall::open);
    const int result = real_vfs->xOpen(real_vfs, name, own->real, flags, out_flags);
    if (result != SQLITE_OK) {
        // A failed open may still have set the real methods. The wrapper's own methods stay null,
        // so SQLite will not call close on it and the real file has to be closed here.
        if (own->real->pMethods != nullptr)
            own->real->pMethods->xClose(own->real);
        return result;
    }
    // An empty label is stored too, which keeps later calls on a nameless file out of the count.
    own->label = new std::string(std::move(file_label));
    own->base.pMethods = &kill_methods;
    return SQLITE_OK;
}

int kill_delete(sqlite3_vfs*, const char* name, int sync_directory) {
    count(label_of(name), FileCall::remove);
    return real_vfs->xDelete(real_vfs, name, sync_directory);
}
int kill_access(sqlite3_vfs*, const char* name, int flags, int* result) {
    return real_vfs->xAccess(real_vfs, name, flags, result);
}
int kill_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return real_vfs->xFullPathname(real_vfs, name, size, out);
}
int kill_randomness(sqlite3_vfs*, int size, char* out) {
    return real_vfs->xRandomness(real_vfs, size, out);
}
int kill_sleep(sqlite3_vfs*, int microseconds) {
    return real_vfs->xSleep(real_vfs, microseconds);
}
int kill_current_time(sqlite3_vfs*, double* now) {
    return real_vfs->xCurrentTime(real_vfs, now);
}
int kill_last_error(sqlite3_vfs*, int size, char* out) {
    return real_vfs->xGetLastError != nullptr ? real_vfs->xGetLastError(real_vfs, size, out) : 0;
}
int kill_current_time_int64(sqlite3_vfs*, sqlite3_int64* now) {
    return real_vfs->xCurrentTimeInt64(real_vfs, now);
}

}  // namespace

const char* KillVfs::install() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        sqlite3_initialize();
        real_vfs = sqlite3_vfs_find(nullptr);
        kill_vfs.iVersion = 2;
        // SQLite allocates this many bytes per file: the wrapper plus whatever the real VFS needs.
        kill_vfs.szOsFile = static_cast<int>(sizeof(KillFile)) + real_vfs->szOsFile;
        kill_vfs.mxPathname = real_vfs->mxPathname;
        kill_vfs.zName = vfs_name;
        kill_vfs.xOpen = kill_open;
        kill_vfs.xDelete = kill_delete;
        kill_vfs.xAccess = kill_access;
        kill_vfs.xFullPathname = kill_full_pathname;
        kill_vfs.xRandomness = kill_randomness;
        kill_vfs.xSleep = kill_sleep;
        kill_vfs.xCurrentTime = kill_current_time;
        kill_vfs.xGetLastError = kill_last_error;
        kill_vfs.xCurrentTimeInt64 = kill_current_time_int64;
        // The 0 leaves the default VFS as it was.
        sqlite3_vfs_register(&kill_vfs, 0);
    });
    return vfs_name;
}

// Indexes start again at 0, but files already open keep their labels and go on being counted.
void KillVfs::reset() {
    KillState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.calls.clear();
    s.counts.clear();
    s.kill_point.reset();
}

std::vector<CallPoint> KillVfs::calls() {
    KillState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    return s.calls;
}

// Replaces any earlier point and leaves the counts alone. Only an equal index matches: once writes
// 0 to 2 have passed, a point at index 2 cannot fire until a reset.
void KillVfs::kill_at(const CallPoint& point) {
    KillState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.kill_point = point;
}

}  // namespace zantok::testing

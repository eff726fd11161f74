// A consistent copy of a whole board made while it runs: its SQLite files through SQLite's
// online backup, in steps, and every other file of the board as it is.
#include "sysop/board_backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "runtime/bbs_lock.h"
#include "runtime/host_error.h"
#include "runtime/nights_under_way.h"
#include "runtime/sqlite_side_files.h"

namespace zantok {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long a step that found its file locked waits before it tries again.
constexpr auto retry_pause = std::chrono::milliseconds(10);
// A stepped copy that another process's commits start afresh this often gives way, for this
// round, to the other files; the last round copies it in one step.
constexpr int restarts_before_giving_way = 3;

std::string errno_text() {
    return std::strerror(errno);
}

struct FileDescriptor {
    int fd = -1;
    explicit FileDescriptor(int opened) : fd(opened) {}
    ~FileDescriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
};

bool is_sqlite_file(const fs::path& file) {
    static constexpr char header[] = "SQLite format 3";  // and its NUL: 16 bytes
    FileDescriptor in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0)
        throw HostError("cannot open " + file.string() + ": " + errno_text());
    std::array<char, sizeof header> start{};
    const ssize_t got = ::pread(in.fd, start.data(), start.size(), 0);
    return got == static_cast<ssize_t>(start.size()) &&
           std::memcmp(start.data(), header, sizeof header) == 0;
}

void sync_directory(const fs::path& directory) {
    FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0 || ::fsync(dir.fd) != 0)
        throw HostError("cannot sync the directory " + directory.string() + ": " + errno_text());
}

// A file made afresh with exactly mode, whatever the umask.
FileDescriptor made_file(const fs::path& file, mode_t mode) {
    FileDescriptor out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (out.fd < 0 || ::fchmod(out.fd, mode) != 0)
        throw HostError("cannot make " + file.string() + ": " + errno_text());
    return FileDescriptor(std::exchange(out.fd, -1));
}

void copy_plain_file(const fs::path& from, const fs::path& to, mode_t mode) {
    FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0)
        throw HostError("cannot open " + from.string() + ": " + errno_text());
    FileDescriptor out = made_file(to, mode);
    std::array<char, 1 << 16> buffer{};
    for (;;) {
        const ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw HostError("cannot read " + from.string() + ": " + errno_text());
        }
        if (got == 0)
            break;
        for (ssize_t written = 0; written < got;) {
            const ssize_t put =
                ::write(out.fd, buffer.data() + written, static_cast<size_t>(got - written));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                throw HostError("cannot write " + to.string() + ": " + errno_text());
            }
            written += put;
        }
    }
    if (::fsync(out.fd) != 0)
        throw HostError("cannot write " + to.string() + ": " + errno_text());
}

struct CloseConnection {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;

Connection opened(const fs::path& file, int flags, const char* vfs, const std::string& doing) {
    sqlite3* raw = nullptr;
    const int result = sqlite3_open_v2(file.c_str(), &raw, flags, vfs);
    Connection db(raw);
    if (result != SQLITE_OK)
        throw HostError("cannot open " + file.string() + " " + doing + ": " +
                        (raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(result)));
    sqlite3_extended_result_codes(raw, 1);
    return db;
}

bool is_busy(int result) {
    return (result & 0xff) == SQLITE_BUSY || (result & 0xff) == SQLITE_LOCKED;
}

// One SQLite file of the board, on a connection of the backup's own that never waits for a lock
// (the backup waits between its tries, holding nothing, so that it never keeps a writer waiting
// while it waits itself).
class SqliteSource {
  public:
    SqliteSource(fs::path file, std::string name, const BoardBackupOptions& options)
        : file_(std::move(file)),
          name_(std::move(name)),
          db_(opened(file_, SQLITE_OPEN_READWRITE, options.sqlite_vfs, "to back it up")) {}

    const std::string& name() const { return name_; }
    const fs::path& file() const { return file_; }
    sqlite3* db() const { return db_.get(); }

    // Begins a read transaction and takes the file's read lock; false when another process
    // keeps it out now (the transaction is then ended).
    bool begin_read() {
        if (run("BEGIN") != SQLITE_OK)
            fail("beginning a read of", sqlite3_extended_errcode(db()));
        const int result = run("SELECT count(*) FROM sqlite_schema");
        if (result == SQLITE_OK)
            return true;
        end_read();
        if (is_busy(result))
            return false;
        fail("reading", result);
    }
    void end_read() { run("ROLLBACK"); }

    // Tells one version of the file's content from another: it changes when another connection
    // commits to the file.
    int64_t data_version() {
        sqlite3_stmt* raw = nullptr;
        int result = sqlite3_prepare_v2(db(), "PRAGMA data_version", -1, &raw, nullptr);
        std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, sqlite3_finalize);
        if (result == SQLITE_OK)
            result = sqlite3_step(raw);
        if (result != SQLITE_ROW)
            fail("reading the version of", result);
        return sqlite3_column_int64(raw, 0);
    }

    int64_t page_size() {
        sqlite3_stmt* raw = nullptr;
        int result = sqlite3_prepare_v2(db(), "PRAGMA page_size", -1, &raw, nullptr);
        std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, sqlite3_finalize);
        if (result == SQLITE_OK)
            result = sqlite3_step(raw);
        if (result != SQLITE_ROW)
            fail("reading the page size of", result);
        return std::max<int64_t>(512, sqlite3_column_int64(raw, 0));
    }

    [[noreturn]] void fail(const std::string& doing, int result) const {
        throw HostError(doing + " " + file_.string() + " failed: " + sqlite3_errmsg(db()) + " (" +
                        sqlite3_errstr(result) + ")");
    }

  private:
    int run(const char* sql) { return sqlite3_exec(db(), sql, nullptr, nullptr, nullptr); }

    fs::path file_;
    std::string name_;
    Connection db_;
};

// Takes the read lock of every source at once, never waiting while it holds one: a source that
// another process keeps out lets all of them go, and the whole is tried again after a pause.
// Gives up after busy_timeout.
class ReadOfEvery {
  public:
    ReadOfEvery(std::vector<std::unique_ptr<SqliteSource>>& sources,
                std::chrono::milliseconds busy_timeout)
        : sources_(sources) {
        const auto deadline = Clock::now() + busy_timeout;
        for (;;) {
            size_t held = 0;
            while (held < sources_.size() && sources_[held]->begin_read()) ++held;
            if (held == sources_.size())
                return;
            for (size_t i = 0; i < held; ++i) sources_[i]->end_read();
            if (Clock::now() >= deadline)
                throw HostError(sources_[held]->file().string() +
                                " is locked by another process; waited " +
                                std::to_string(busy_timeout.count() / 1000) + " s");
            std::this_thread::sleep_for(retry_pause);
        }
    }
    ~ReadOfEvery() {
        for (auto& source : sources_) source->end_read();
    }
    ReadOfEvery(const ReadOfEvery&) = delete;
    ReadOfEvery& operator=(const ReadOfEvery&) = delete;

    std::vector<int64_t> versions() {
        std::vector<int64_t> out;
        for (auto& source : sources_) out.push_back(source->data_version());
        return out;
    }

  private:
    std::vector<std::unique_ptr<SqliteSource>>& sources_;
};

enum class Steps { small, whole };

// Copies source into to through the online backup. In small steps each step takes and lets go
// the source's read lock; false when other processes' commits started the copy afresh too often
// (to is then a whole older or newer copy, or a part of one: it is copied again). In one whole
// step the caller holds the read lock already.
bool copy_sqlite_file(SqliteSource& source, const fs::path& to, mode_t mode, Steps steps,
                      const BoardBackupOptions& options) {
    if (!fs::exists(to))
        made_file(to, mode);
    Connection target =
        opened(to, SQLITE_OPEN_READWRITE, options.sqlite_vfs, "for the copy of " + source.name());
    const auto fail = [&](int result) {
        throw HostError("cannot copy " + source.file().string() + " to " + to.string() + ": " +
                        sqlite3_errmsg(target.get()) + " (" + sqlite3_errstr(result) + ")");
    };
    const int pages =
        steps == Steps::whole
            ? -1
            : static_cast<int>(std::max<int64_t>(1, options.bytes_per_step / source.page_size()));
    sqlite3_backup* backup = sqlite3_backup_init(target.get(), "main", source.db(), "main");
    if (backup == nullptr)
        fail(sqlite3_extended_errcode(target.get()));
    int restarts = 0;
    int remaining = -1;
    auto waiting_since = Clock::now();
    int result = SQLITE_OK;
    for (;;) {
        result = sqlite3_backup_step(backup, pages);
        if (result == SQLITE_DONE)
            break;
        if (is_busy(result)) {
            if (Clock::now() - waiting_since >= options.busy_timeout)
                break;
            std::this_thread::sleep_for(retry_pause);
            continue;
        }
        if (result != SQLITE_OK)
            break;
        waiting_since = Clock::now();
        // A step copies a page at least, so one that leaves no fewer to copy began afresh.
        const int now_remaining = sqlite3_backup_remaining(backup);
        if (remaining >= 0 && now_remaining >= remaining && ++restarts > restarts_before_giving_way)
            break;
        remaining = now_remaining;
        // A pause between steps lets a writer that waits for the file take it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int finished = sqlite3_backup_finish(backup);
    if (result == SQLITE_OK)
        return false;  // gave way to the other files
    if (is_busy(result))
        throw HostError(source.file().string() + " is locked by another process; waited " +
                        std::to_string(options.busy_timeout.count() / 1000) + " s");
    if (result != SQLITE_DONE)
        fail(result);
    if (finished != SQLITE_OK)
        fail(finished);
    return true;
}

// A file the copy leaves out, and why; nothing for a file it copies.
std::optional<std::string> left_out_because(const fs::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    if (name == bbs_lock_file_name || sqlite_side_file_kind(name) != SqliteSideFile::none ||
        name.starts_with(night_marker_prefix))
        return std::string();  // not the board's content: left out without a word
    std::error_code error;
    if (entry.is_directory(error))
        return "a directory (a board keeps none)";
    if (!entry.is_regular_file(error))
        return "not a regular file";
    return std::nullopt;
}

// The directory being built, removed unless it was made whole.
class PartialDirectory {
  public:
    explicit PartialDirectory(fs::path path) : path_(std::move(path)) {
        if (::mkdir(path_.c_str(), 0750) != 0 || ::chmod(path_.c_str(), 0750) != 0)
            throw HostError("cannot make " + path_.string() + ": " + errno_text() +
                            "; nothing was backed up");
    }
    ~PartialDirectory() {
        if (!done_) {
            std::error_code ignored;
            fs::remove_all(path_, ignored);
        }
    }
    PartialDirectory(const PartialDirectory&) = delete;
    PartialDirectory& operator=(const PartialDirectory&) = delete;

    const fs::path& path() const { return path_; }
    void renamed_to(const fs::path& destination) {
        sync_directory(path_);
        if (::rename(path_.c_str(), destination.c_str()) != 0)
            throw HostError("cannot rename " + path_.string() + " to " + destination.string() +
                            ": " + errno_text());
        done_ = true;
        // The rename made the copy whole; syncing the directory that holds it only makes it
        // last a crash sooner, so a failure there does not undo the backup.
        const fs::path parent = destination.has_parent_path() ? destination.parent_path() : ".";
        FileDescriptor dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.fd >= 0)
            ::fsync(dir.fd);
    }

  private:
    fs::path path_;
    bool done_ = false;
};

void require_new_destination(const fs::path& destination, const fs::path& partial) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(destination, error);
    if (fs::exists(status)) {
        if (!fs::is_directory(status))
            throw HostError(destination.string() + " is there already and is not a directory; " +
                            "a backup goes to a new place or an empty directory");
        if (!fs::is_empty(destination, error))
            throw HostError(destination.string() +
                            " is there already and is not empty; a backup goes to a new place or "
                            "an empty directory");
    }
    if (fs::exists(fs::symlink_status(partial, error)))
        throw HostError(
            partial.string() +
            " is there already (a backup cut short leaves it); remove it and try again");
}

mode_t copy_mode(const fs::path& file, const std::string& name, const BoardBackupOptions& options) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0)
        throw HostError("cannot look at " + file.string() + ": " + errno_text());
    const bool owner_only = std::find(options.owner_only.begin(), options.owner_only.end(), name) !=
                                options.owner_only.end() ||
                            (status.st_mode & 0077) == 0;
    return owner_only ? 0600 : ((status.st_mode & 0640) | 0600);
}

// The backup proper, once destination is known to be new: builds partial and renames it.
BoardBackup back_up_into(const fs::path& directory, const fs::path& target,
                         PartialDirectory& building, const BoardBackupOptions& options) {
    BoardBackup made;
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) entries.push_back(entry);
    if (error)
        throw HostError("cannot list " + directory.string() + ": " + error.message());
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });

    std::vector<std::unique_ptr<SqliteSource>> sources;
    std::vector<mode_t> source_modes;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (auto why = left_out_because(entry)) {
            if (!why->empty())
                made.left_out.push_back(name + ": " + *why);
            continue;
        }
        const mode_t mode = copy_mode(entry.path(), name, options);
        if (is_sqlite_file(entry.path())) {
            sources.push_back(std::make_unique<SqliteSource>(entry.path(), name, options));
            source_modes.push_back(mode);
        } else {
            copy_plain_file(entry.path(), building.path() / name, mode);
        }
    }

    // Each file's version when its latest whole copy began; a file whose version is still that
    // at the end holds what was copied, and when every file does, the copy is the board of that
    // moment.
    std::vector<std::optional<int64_t>> copied_from(sources.size());
    std::vector<int64_t> now = ReadOfEvery(sources, options.busy_timeout).versions();
    const auto changed = [&](size_t i) { return copied_from[i] != now[i]; };
    const auto copy = [&](size_t i, Steps steps) {
        return copy_sqlite_file(*sources[i], building.path() / sources[i]->name(), source_modes[i],
                                steps, options);
    };
    for (;;) {
        ++made.rounds;
        if (made.rounds > options.stepped_rounds) {
            ReadOfEvery holding(sources, options.busy_timeout);
            now = holding.versions();
            for (size_t i = 0; i < sources.size(); ++i)
                if (changed(i) && copy(i, Steps::whole))
                    copied_from[i] = now[i];
            break;
        }
        const std::vector<int64_t> began = now;
        for (size_t i = 0; i < sources.size(); ++i)
            if (changed(i))
                copied_from[i] =
                    copy(i, Steps::small) ? std::optional<int64_t>(began[i]) : std::nullopt;
        now = ReadOfEvery(sources, options.busy_timeout).versions();
        bool none_changed = true;
        for (size_t i = 0; i < sources.size(); ++i) none_changed = none_changed && !changed(i);
        if (none_changed)
            break;
    }

    for (const auto& entry : fs::directory_iterator(building.path())) {
        const std::string name = entry.path().filename().string();
        if (sqlite_side_file_kind(name) != SqliteSideFile::none)
            continue;
        const bool sqlite = std::any_of(sources.begin(), sources.end(),
                                        [&](const auto& source) { return source->name() == name; });
        made.files.push_back({.name = name, .size = entry.file_size(), .sqlite = sqlite});
    }
    std::sort(made.files.begin(), made.files.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    building.renamed_to(target);
    return made;
}

}  // namespace

BoardBackup back_up_board(const fs::path& directory, const fs::path& destination,
                          const BoardBackupOptions& options) {
    fs::path target = destination.lexically_normal();
    if (!target.has_filename() && target.has_parent_path())
        target = target.parent_path();  // "DEST/" names DEST
    fs::path partial = target;
    partial += ".partial";
    if (!fs::is_directory(directory))
        throw HostError("no board directory " + directory.string() + "; nothing was backed up");
    require_new_destination(target, partial);
    std::optional<BoardBackup> made;
    std::string failure;
    {
        PartialDirectory building(partial);
        try {
            made = back_up_into(directory, target, building, options);
        } catch (const HostError& error) {
            failure = error.what();
        }
    }  // what was built is gone by here, unless it was made whole
    if (!made)
        throw HostError(failure + "; the backup stopped, " + partial.string() +
                        " was removed and nothing was made at " + target.string());
    return *made;
}

}  // namespace zantok

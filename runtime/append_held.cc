// The appends that kept transactions held in nights.dat (runtime/held_appends.h), made to their
// files: each file's text once, however often an append was cut short, and forgotten once it is
// in the file.
#include "runtime/append_held.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/append_resume.h"
#include "runtime/held_appends.h"
#include "runtime/host_error.h"
#include "runtime/nights_file.h"
#include "runtime/runtime.h"

namespace zantok {

namespace {

struct AppendPoint {
    int64_t batch = 0;
    std::string file;
    AppendTarget target = AppendTarget::text_file;
    int64_t append_at = 0;
};

std::vector<AppendPoint> append_points(NightsFile& nights, const std::string& where) {
    NightsFile::Statement select = nights.prepare(
        "SELECT batch, file, target, append_at FROM append_points ORDER BY batch, file", where);
    std::vector<AppendPoint> points;
    int result;
    while ((result = sqlite3_step(select.get())) == SQLITE_ROW)
        points.push_back({sqlite3_column_int64(select.get(), 0), column_string(select.get(), 1),
                          target_named(column_string(select.get(), 2)),
                          sqlite3_column_int64(select.get(), 3)});
    if (result != SQLITE_DONE)
        throw HostError(where + nights.failure(result));
    return points;
}

bool holds_appends(NightsFile& nights, const std::string& where) {
    NightsFile::Statement any =
        nights.prepare("SELECT EXISTS (SELECT 1 FROM append_points)", where);
    const int result = sqlite3_step(any.get());
    if (result != SQLITE_ROW)
        throw HostError(where + nights.failure(result));
    return sqlite3_column_int(any.get(), 0) != 0;
}

// A file descriptor owned from open to close.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_;
};

// A text file of the module's is opened as TextFiles opens one: no symbolic link, no FIFO that
// could hold the host up. The audit trail is opened as AuditTrail opens it.
int open_flags(AppendTarget target) {
    return O_CLOEXEC | (target == AppendTarget::text_file ? O_NOFOLLOW | O_NONBLOCK : 0);
}

std::string system_reason() {
    return std::strerror(errno);
}

// The file's bytes from append_at to its end; none when the file is missing or shorter (made
// anew since the append began, so that none of it is there).
std::string tail_of(const std::string& path, AppendTarget target, int64_t append_at) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | open_flags(target)));
    if (!fd) {
        if (errno == ENOENT)
            return {};
        throw HostError(path + " cannot be read (" + system_reason() + ")");
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        throw HostError(path + " cannot be read (" + system_reason() + ")");
    if (!S_ISREG(status.st_mode))
        throw HostError(path + " is not a regular file");
    if (status.st_size <= append_at)
        return {};
    std::string tail(static_cast<size_t>(status.st_size - append_at), '\0');
    size_t have = 0;
    while (have < tail.size()) {
        const ssize_t got = ::pread(fd.get(), tail.data() + have, tail.size() - have,
                                    static_cast<off_t>(append_at) + static_cast<off_t>(have));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw HostError(path + " cannot be read (" + system_reason() + ")");
        if (got == 0)
            break;
        have += static_cast<size_t>(got);
    }
    tail.resize(have);
    return tail;
}

// Writes what the file lacks, whole lines to a write, so that another writer's line lands
// between two of them; the file is opened at the first write (a file that has everything is not
// touched) and is on disk before finish() returns.
class Appender {
  public:
    Appender(std::string path, AppendTarget target) : path_(std::move(path)), target_(target) {}

    void add(std::string_view text) {
        waiting_.append(text);
        if (waiting_.size() >= HeldAppends::piece_size)
            write_waiting();
    }
    void finish() {
        write_waiting();
        if (fd_ && ::fdatasync(fd_.get()) != 0)
            throw HostError(path_ + " cannot be written to disk (" + system_reason() + ")");
    }

  private:
    void write_waiting() {
        if (waiting_.empty())
            return;
        if (!fd_)
            open();
        const char* text = waiting_.data();
        size_t length = waiting_.size();
        while (length > 0) {
            const ssize_t wrote = ::write(fd_.get(), text, length);
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                throw HostError(path_ + " cannot be appended to (" + system_reason() + ")");
            text += wrote;
            length -= static_cast<size_t>(wrote);
        }
        waiting_.clear();
    }
    void open() {
        const mode_t mode = target_ == AppendTarget::text_file ? 0644 : 0666;
        fd_ = Descriptor(
            ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | open_flags(target_), mode));
        if (!fd_)
            throw HostError(path_ + " cannot be opened for appending (" + system_reason() + ")");
        struct stat status {};
        if (::fstat(fd_.get(), &status) != 0 || !S_ISREG(status.st_mode))
            throw HostError(path_ + " is not a regular file");
        if (target_ == AppendTarget::text_file)
            ::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) & ~O_NONBLOCK);
    }

    std::string path_;
    AppendTarget target_;
    Descriptor fd_;
    std::string waiting_;
};

void bind_point(sqlite3_stmt* stmt, const AppendPoint& point) {
    sqlite3_bind_int64(stmt, 1, point.batch);
    sqlite3_bind_text(stmt, 2, point.file.c_str(), -1, SQLITE_TRANSIENT);
}

// One file's text of one batch, appended as far as the file lacks it, and forgotten.
void append_point(Runtime& runtime, NightsFile& nights, const AppendPoint& point) {
    const std::string path = (runtime.directory() / point.file).string();
    const std::string where = "the text held for " + path + " cannot be read from nights.dat: ";
    AppendResume resume(tail_of(path, point.target, point.append_at));
    Appender out(path, point.target);
    NightsFile::Statement pieces = nights.prepare(
        "SELECT text FROM held_appends WHERE batch = ?1 AND file = ?2 ORDER BY piece", where);
    bind_point(pieces.get(), point);
    // Pieces were cut by size, so a line may run on from one piece into the next.
    std::string carried;
    int result;
    while ((result = sqlite3_step(pieces.get())) == SQLITE_ROW) {
        carried.append(static_cast<const char*>(sqlite3_column_blob(pieces.get(), 0)),
                       static_cast<size_t>(sqlite3_column_bytes(pieces.get(), 0)));
        const std::string_view text = carried;
        size_t line_start = 0;
        for (size_t line_end; (line_end = text.find('\n', line_start)) != std::string_view::npos;
             line_start = line_end + 1)
            out.add(resume.still_to_write(text.substr(line_start, line_end + 1 - line_start)));
        carried.erase(0, line_start);
    }
    if (result != SQLITE_DONE)
        throw HostError(where + nights.failure(result));
    if (!carried.empty())
        out.add(resume.still_to_write(carried));
    out.finish();

    const std::string forget_where =
        "the text appended to " + path + " cannot be forgotten in nights.dat: ";
    for (const char* forget : {"DELETE FROM held_appends WHERE batch = ?1 AND file = ?2",
                               "DELETE FROM append_points WHERE batch = ?1 AND file = ?2"}) {
        NightsFile::Statement stmt = nights.prepare(forget, forget_where);
        bind_point(stmt.get(), point);
        nights.run(stmt.get(), forget_where);
    }
}

}  // namespace

void append_held(Runtime& runtime, NightsFile& nights) {
    const std::string where = "the appends held in nights.dat cannot be made: ";
    if (!holds_appends(nights, where))
        return;
    NightsFile::Writing writing = nights.begin_writing(where);
    std::set<std::string> failed;
    std::string failures;
    for (const AppendPoint& point : append_points(nights, where)) {
        // A later batch's text waits for the earlier one's, so that the file keeps their order.
        if (failed.contains(point.file))
            continue;
        try {
            append_point(runtime, nights, point);
        } catch (const HostError& error) {
            failed.insert(point.file);
            failures += (failures.empty() ? "" : "; ") + std::string(error.what());
        }
    }
    writing.commit(where);
    if (!failures.empty())
        throw HostError("the text kept for " + std::to_string(failed.size()) +
                        (failed.size() == 1 ? " file" : " files") +
                        " waits in nights.dat: " + failures);
}

}  // namespace zantok

// The nights begun and not yet ended, each marked by a file of the BBS directory, so that a night
// cut short (its process killed, the machine stopped) is told once at the next start, and a night
// still at work in another process is left to it.
#include "runtime/nights_under_way.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "runtime/audit_trail.h"
#include "runtime/held_appends.h"
#include "runtime/host_error.h"
#include "runtime/keyed_store.h"
#include "runtime/nights_file.h"
#include "runtime/runtime.h"

namespace zantok {

namespace {

// The nights this process runs now, by their marker's directory (device, inode) and number.
using NightKey = std::tuple<dev_t, ino_t, int64_t>;
std::set<NightKey>& nights_at_work_here() {
    static std::set<NightKey> at_work;
    return at_work;
}

std::optional<NightKey> key_of(const std::filesystem::path& directory, int64_t number) {
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0)
        return std::nullopt;
    return NightKey{status.st_dev, status.st_ino, number};
}

std::string system_reason() {
    return std::strerror(errno);
}

// Syncs the directory, so that a marker made or removed in it stays so.
void sync_directory(const std::filesystem::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw HostError(directory.string() + " cannot be opened to be synced (" + system_reason() +
                        ")");
    const int synced = ::fsync(fd);
    const std::string why = synced != 0 ? system_reason() : std::string();
    ::close(fd);
    if (synced != 0)
        throw HostError(directory.string() + " cannot be synced (" + why + ")");
}

// "2026-12-22" and "03:00:00" as a marker's name holds them: "2026-12-22", "03.00.00".
std::string time_in_name(std::string time) {
    for (char& c : time)
        if (c == ':')
            c = '.';
    return time;
}

bool is_date(const std::string& text) {
    return text.size() == 10 && text[4] == '-' && text[7] == '-' &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return c == '-' || (c >= '0' && c <= '9'); });
}

bool is_number(const std::string& text) {
    return !text.empty() && text.size() < 19 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<MarkedNight> marked_nights(const std::filesystem::path& directory) {
    std::vector<MarkedNight> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error))
        if (std::optional<MarkedNight> night = MarkedNight::parse(entry.path().filename()))
            found.push_back(std::move(*night));
    if (error)
        throw HostError(directory.string() + " cannot be listed for nights under way (" +
                        error.message() + ")");
    std::sort(found.begin(), found.end(),
              [](const MarkedNight& a, const MarkedNight& b) { return a.number < b.number; });
    return found;
}

bool has_ended(NightsFile& nights, int64_t number, const std::string& where) {
    NightsFile::Statement find = nights.prepare("SELECT 1 FROM ended WHERE night = ?1", where);
    sqlite3_bind_int64(find.get(), 1, number);
    const int result = sqlite3_step(find.get());
    if (result != SQLITE_ROW && result != SQLITE_DONE)
        throw HostError(where + nights.failure(result));
    return result == SQLITE_ROW;
}

// Whether the night's process runs it no more.
bool cut_short(const std::filesystem::path& directory, const MarkedNight& night) {
    const HostProcess self = HostProcess::self();
    if (night.process == self) {
        const std::optional<NightKey> key = key_of(directory, night.number);
        return !key || !nights_at_work_here().contains(*key);
    }
    if (!night.process.boot.empty() && night.process.boot != self.boot)
        return true;  // the machine has started again since
    if (night.process.space != self.space)
        return false;  // another process namespace: its ids say nothing here
    return !night.process.running();
}

// The detail of its entry: the process that ran it, as a sysop finds it in the system's logs.
std::string ending_of(const MarkedNight& night) {
    return "the host process that ran it (pid " + std::to_string(night.process.pid) +
           ") stopped before the night ended";
}

void remove_file(const std::filesystem::path& file) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        throw HostError(file.string() + " cannot be removed (" + system_reason() + ")");
}

}  // namespace

std::string interrupted_night_summary(const NightMoment& night) {
    return "ZANTOK: the night of " + night.date + " begun at " + night.time +
           " was interrupted; nothing of it was kept";
}

std::string MarkedNight::file_name() const {
    return night_marker_prefix + std::to_string(number) + '_' + began.date + '_' +
           time_in_name(began.time) + '_' + process.text();
}

std::optional<MarkedNight> MarkedNight::parse(const std::string& file_name) {
    if (!file_name.starts_with(night_marker_prefix))
        return std::nullopt;
    // NUMBER_DATE_TIME_ and the process's own four fields.
    std::vector<std::string> fields;
    const std::string rest = file_name.substr(std::strlen(night_marker_prefix));
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t end = rest.find('_', start);
        if (end == std::string::npos)
            return std::nullopt;
        fields.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    std::string time = fields[2];
    for (char& c : time)
        if (c == '.')
            c = ':';
    std::optional<HostProcess> process = HostProcess::parse(rest.substr(start));
    if (!is_number(fields[0]) || !is_date(fields[1]) || time.size() != 8 || !process)
        return std::nullopt;
    return MarkedNight{std::stoll(fields[0]), {fields[1], time}, std::move(*process)};
}

NightUnderWay::NightUnderWay(Runtime& runtime, int64_t number, const NightMoment& moment)
    : night_{number, moment, HostProcess::self()} {
    marker_ = runtime.directory() / night_.file_name();
    const std::optional<NightKey> key = key_of(runtime.directory(), number);
    if (!key)
        throw HostError("the night cannot begin: " + runtime.directory().string() +
                        " cannot be looked at (" + system_reason() + ")");
    directory_device_ = std::get<0>(*key);
    directory_inode_ = std::get<1>(*key);
    // At work here before the marker can be seen: from then on, no runtime of this process may
    // take it for a night cut short.
    nights_at_work_here().insert(*key);
    const int fd = ::open(marker_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        const std::string why = system_reason();
        nights_at_work_here().erase(*key);
        throw HostError("the night cannot begin: its marker " + marker_.string() +
                        " cannot be made (" + why + ")");
    }
    ::close(fd);
    try {
        sync_directory(runtime.directory());
    } catch (const HostError& error) {
        ::unlink(marker_.c_str());
        nights_at_work_here().erase(*key);
        throw HostError(std::string("the night cannot begin: ") + error.what());
    }
}

NightUnderWay::~NightUnderWay() {
    nights_at_work_here().erase({directory_device_, directory_inode_, night_.number});
}

void NightUnderWay::end_in_night(Runtime& runtime) const {
    KeyedStore& store = runtime.store();
    const std::string where = "the night cannot be recorded as ended: ";
    store.begin_if_needed();
    sqlite3* db = store.connection();
    // The latest number stays, so that none is given twice.
    for (const char* sql : {"DELETE FROM nights.ended WHERE night < ?1",
                            "INSERT INTO nights.ended(night) VALUES (?1)"}) {
        sqlite3_stmt* raw = nullptr;
        // Failures are said through the store, which must hear of a transaction SQLite rolled
        // back.
        int result = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
        NightsFile::Statement stmt(raw);
        if (result != SQLITE_OK)
            throw HostError(where + store.transaction_failure(result, kept_nights_file_name));
        sqlite3_bind_int64(raw, 1, night_.number);
        result = sqlite3_step(raw);
        if (result != SQLITE_DONE)
            throw HostError(where + store.transaction_failure(result, kept_nights_file_name));
    }
}

void NightUnderWay::remove_marker() const noexcept {
    ::unlink(marker_.c_str());
}

int64_t next_night_number(NightsFile& nights) {
    const std::string where = "the night cannot be numbered: ";
    NightsFile::Statement highest = nights.prepare(
        "SELECT max(coalesce((SELECT max(night) FROM ended), 0), "
        "coalesce((SELECT max(batch) FROM held_appends), 0), "
        "coalesce((SELECT max(batch) FROM append_points), 0)) + 1",
        where);
    const int result = sqlite3_step(highest.get());
    if (result != SQLITE_ROW)
        throw HostError(where + nights.failure(result));
    return sqlite3_column_int64(highest.get(), 0);
}

std::optional<MarkedNight> settle_nights_under_way(Runtime& runtime, NightsFile& nights) {
    const std::filesystem::path& directory = runtime.directory();
    const std::string where = "the nights under way cannot be settled: ";
    // Looked at first without the write lock: almost always there is none.
    if (marked_nights(directory).empty())
        return std::nullopt;
    NightsFile::Writing writing = nights.begin_writing(where);
    std::optional<MarkedNight> at_work;
    std::vector<std::filesystem::path> ended;
    const auto failure = [&](int result) { return nights.failure(result); };
    // Listed again under the lock: another process may have settled some meanwhile.
    for (const MarkedNight& night : marked_nights(directory)) {
        if (!has_ended(nights, night.number, where)) {
            if (!cut_short(directory, night)) {
                at_work = night;
                continue;
            }
            HeldAppends held(
                runtime,
                {.db = nights.connection(), .schema = "main", .open = {}, .failure = failure},
                night.number);
            const AuditEntry entry =
                runtime.audit().entry_now(interrupted_night_summary(night.began), ending_of(night));
            held.hold(AppendTarget::audit_trail, AuditTrail::file_name,
                      AuditTrail::format_line(entry) + '\n');
            held.seal();
            NightsFile::Statement record =
                nights.prepare("INSERT INTO ended(night) VALUES (?1)", where);
            sqlite3_bind_int64(record.get(), 1, night.number);
            nights.run(record.get(), where);
        }
        ended.push_back(directory / night.file_name());
    }
    writing.commit(where);
    // Removed once their end is recorded: each marker's name is its own, so that no marker
    // made meanwhile goes with them.
    for (const std::filesystem::path& marker : ended) remove_file(marker);
    if (!ended.empty())
        sync_directory(directory);
    return at_work;
}

}  // namespace zantok

// The operator's audit trail, AUDIT.LOG in the host's working directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zantok {

class HeldAppends;
class Runtime;

struct AuditEntry {
    std::string date;  // YYYY-MM-DD on the host clock
    std::string time;  // HH:MM:SS on the host clock
    std::string summary;
    std::string detail;
    bool operator==(const AuditEntry&) const = default;
};

// AUDIT.LOG holds one line per entry: date, time, summary and detail separated by tabs, with
// backslash, tab, carriage return and line feed inside the texts written as \\ \t \r \n, so that
// any text reads back as it was written. Each entry is appended and flushed on its own; the file
// is made by the first entry. During a kept night (runtime/night.h) its entries are held with the
// night's transaction (hold_entries_in) and reach the file once the night is kept, or never: each
// is still dated, kept in written() and told to the runtime's observer as it is written, and the
// file must open for appending then, as it must for an entry written at once. In a preview
// (RuntimeOptions::preview) nothing reaches the file: each entry is dated and kept in written() as
// usual, and the runtime still tells its observer, but the append is held back.
class AuditTrail {
  public:
    static constexpr const char* file_name = "AUDIT.LOG";

    explicit AuditTrail(Runtime& runtime);
    ~AuditTrail();
    AuditTrail(const AuditTrail&) = delete;
    AuditTrail& operator=(const AuditTrail&) = delete;

    // Appends an entry dated by the host clock (held back in a preview, held with the night's
    // transaction while hold_entries_in stands). A HostError when the file cannot be written.
    void write(const std::string& summary, const std::string& detail);
    // An entry dated by the host clock now, as write() dates one.
    AuditEntry entry_now(const std::string& summary, const std::string& detail) const;
    // From now on each entry's line is held in held instead of appended, until this is called
    // with null. The caller keeps held alive as long as it stands.
    void hold_entries_in(HeldAppends* held) { held_ = held; }
    // Every entry of the file, oldest first; none when the file does not exist. A line that is
    // not an entry is a HostError naming the file and the line.
    std::vector<AuditEntry> read_all() const;
    // The same for the AUDIT.LOG of a directory, without a runtime (which would lay out the BBS's
    // keyed files).
    static std::vector<AuditEntry> read_directory(const std::filesystem::path& directory);
    // The same entries handed to visit one at a time, as each line is read, so that a trail of
    // any length takes the room of one entry. An entry visit has seen is not taken back when a
    // later line turns out bad; what visit throws ends the read and is passed on.
    static void for_each_in_directory(const std::filesystem::path& directory,
                                      const std::function<void(const AuditEntry&)>& visit);
    // The entries this runtime wrote, oldest first: the first most_kept_written of them, so that a
    // night that writes one per letter (its delivery log cannot be opened) does not hold them
    // all; the trail has every one.
    static constexpr size_t most_kept_written = 1000;
    const std::vector<AuditEntry>& written() const { return written_; }
    // How many entries this runtime wrote, those written() no longer holds included.
    int64_t written_count() const { return written_count_; }
    std::filesystem::path path() const;

    // One entry as its line (without the line feed), and back; parse_line throws HostError
    // naming where for a line that is not an entry.
    static std::string format_line(const AuditEntry& entry);
    static AuditEntry parse_line(const std::string& line, const std::string& where);

  private:
    Runtime& runtime_;
    // Keeps the entry in written_ while there is room, and counts it.
    void note_written(AuditEntry entry);

    std::vector<AuditEntry> written_;
    int64_t written_count_ = 0;
    HeldAppends* held_ = nullptr;
};

}  // namespace zantok

// One night of the module: its nightly routine run as one all-or-nothing batch, and what it did.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/record_layout.h"
#include "runtime/mail_store.h"

namespace zantok {

class Runtime;

// The module's ledger zantok.dat: 52-byte records, key 0 the user-id at offset 0.
namespace ledger_record {
constexpr const char* file_name = "zantok.dat";
constexpr size_t size = 52;
constexpr FieldSpan user_id{0, 30};
constexpr FieldSpan class_name{30, 16};
constexpr FieldSpan days_left{46, 2};  // uint16
constexpr FieldSpan credits{48, 4};    // int32
}  // namespace ledger_record

struct LedgerEntry {
    std::string user_id;
    std::string class_name;
    uint16_t days_left = 0;
    int32_t credits = 0;
};
LedgerEntry decode_ledger_entry(const uint8_t* record);

struct RefusedLetter {
    std::string sender;
    std::string addressee;
};

struct AuditLine {
    std::string summary;
    std::string detail;
};

// What one night did, gathered from the host calls the module made while it ran; nothing here
// judges an account by itself.
struct NightReport {
    int64_t accounts_read = 0;           // accounts the walk brought into the snapshot
    std::vector<StoredLetter> letters;   // submitted (and kept), in order of submission
    std::vector<std::string> held_back;  // due, but their ledger entry held the letter back
    std::vector<std::string> exempt;     // holders of the exemption key, skipped
    std::vector<LedgerEntry> ledger_removed;
    std::vector<LedgerEntry> ledger_added;
    std::vector<RefusedLetter> refused;  // letters the mail service's address check refused
    std::vector<AuditLine> audit;        // audit entries written during the night
};

struct NightOptions {
    // Called after every progress_every accounts read, with the count so far.
    std::function<void(int64_t accounts_read)> progress;
    int64_t progress_every = 50000;
};

// The summary of the audit entry of a night that failed; its detail is the reason.
inline constexpr const char* failed_night_summary =
    "ZANTOK: the night failed; nothing of it was kept";

// Runs the started module's nightly routine (slot 7) between the keyed store's begin_night and
// end_night: everything the night writes to the keyed files and the mail store is kept together
// when the routine returns and the commit succeeds, and rolled back together when anything
// throws or the commit fails. It returns only when the night was kept; whatever stops it is
// passed on after the rollback and after an audit entry (failed_night_summary, the reason as its
// detail). The delivery log and the audit trail are text files, appended to as the night goes, so
// a night whose commit fails leaves the module's own entry and then the failure's. The runtime's
// observer, if any, still sees every call.
NightReport run_night(Runtime& runtime, const NightOptions& options = {});

// A private directory under the system's temporary directory ($TMPDIR) for a preview night,
// removed with everything in it when the object goes. HostError when it cannot be made.
class ScratchDirectory {
  public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Copies every regular file directly inside from into to (a symbolic link as the file it names;
// subdirectories and special files are left out), reading from only. A directory holding the
// journal of an interrupted write (NAME-journal, NAME-wal or a super-journal NAME-mj...) is
// refused with a HostError: a copy of it cannot be recovered apart from the original.
void copy_bbs_files(const std::filesystem::path& from, const std::filesystem::path& to);
// Copies only the files named by names, compared without regard to ASCII letter case, or
// ending in one of suffixes likewise (".LOW"); journals are not looked for, since such a copy
// never holds a keyed file.
void copy_bbs_files(const std::filesystem::path& from, const std::filesystem::path& to,
                    const std::vector<std::string>& names,
                    const std::vector<std::string>& suffixes);

}  // namespace zantok

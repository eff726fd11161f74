// What a night appends to the BBS's text files (the delivery log) and to its audit trail, held in
// nights.dat within the night's transaction, so that it reaches the files exactly when the night
// is kept, and once.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "runtime/nights_file.h"

namespace zantok {

class Runtime;

// Where held text goes once its transaction is kept: a text file of the module's, opened as
// TextFiles opens one (a symbolic link refused), or the audit trail, opened as AuditTrail opens it.
enum class AppendTarget { text_file, audit_trail };

// Text held for the files of one batch, inside a transaction on a connection where nights.dat is
// attached or open (Transaction). A batch is a night's, by the night's number (runtime/
// nights_under_way.h): the night's own appends, or the entry that tells it was cut short. Batches
// are appended in the order of their numbers, the order in which their nights began. Text is kept
// in memory and written to held_appends in pieces of piece_size and more, so that a night of many
// letters takes the room of one piece per file and writes a statement per piece, not per line.
// seal() writes what is left and where each file ends now (append_points): the last thing before
// the commit. Nothing reaches a file here; runtime/append_held.h appends what was kept.
class HeldAppends {
  public:
    static constexpr size_t piece_size = 64 * 1024;

    // How the transaction on db is opened before each write, where it opens on first use (the
    // keyed store's begin_if_needed), and how a statement's failure is said (for the night's
    // connection, through the keyed store, which must hear of every failure in its transaction).
    struct Transaction {
        sqlite3* db = nullptr;
        std::string schema;  // nights.dat's on db
        std::function<void()> open;
        std::function<std::string(int)> failure;
    };
    HeldAppends(Runtime& runtime, Transaction transaction, int64_t batch);
    ~HeldAppends();
    HeldAppends(const HeldAppends&) = delete;
    HeldAppends& operator=(const HeldAppends&) = delete;

    // Holds text for file_name (a name of the working directory); a HostError says why it cannot
    // be, and the transaction is then not to be kept.
    void hold(AppendTarget target, const std::string& file_name, std::string_view text);
    // How many bytes have been held for file_name.
    int64_t bytes_held(const std::string& file_name) const;
    // Writes what is still in memory, and for each file held for, the size it has now; nothing
    // more may be held after.
    void seal();

  private:
    struct HeldFile {
        AppendTarget target = AppendTarget::text_file;
        std::string unwritten;  // held, and not yet in held_appends
        int64_t bytes = 0;
    };
    void write_piece(const std::string& file_name, HeldFile& file);
    sqlite3_stmt* statement(NightsFile::Statement& stmt, const std::string& sql);
    // Runs an insert of text for file_name; a HostError when it fails.
    void step(sqlite3_stmt* stmt, const std::string& file_name);

    Runtime& runtime_;
    Transaction transaction_;
    int64_t batch_;
    std::map<std::string, HeldFile> files_;
    NightsFile::Statement insert_piece_;
    NightsFile::Statement insert_point_;
    bool sealed_ = false;
};

// The text of the target as nights.dat records it, and back (text_file for any other text).
const char* target_name(AppendTarget target);
AppendTarget target_named(const std::string& name);

}  // namespace zantok

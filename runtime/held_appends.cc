// What a night appends to the BBS's text files (the delivery log) and to its audit trail, held in
// nights.dat within the night's transaction, so that it reaches the files exactly when the night
// is kept, and once.
#include "runtime/held_appends.h"

#include <sys/stat.h>

#include <utility>

#include "runtime/host_error.h"
#include "runtime/runtime.h"

namespace zantok {

// These exact words are stored in append_points.target and read back by target_named, so rewording
// "audit trail" here would turn rows already kept into text files.
const char* target_name(AppendTarget target) {
    return target == AppendTarget::audit_trail ? "audit trail" : "text file";
}

AppendTarget target_named(const std::string& name) {
    return name == target_name(AppendTarget::audit_trail) ? AppendTarget::audit_trail
                                                          : AppendTarget::text_file;
}

// Nothing touches the database yet: the transaction is opened and the statements are prepared when
// the first piece or append point is written.
HeldAppends::HeldAppends(Runtime& runtime, Transaction transaction, int64_t batch)
    : runtime_(runtime), transaction_(std::move(transaction)), batch_(batch) {}

HeldAppends::~HeldAppends() = default;

// Both kinds of insert run through here. The statement is reset and its bindings cleared on
// failure as well as success, because it is used again and its bound pointers refer to the
// caller's strings.
void HeldAppends::step(sqlite3_stmt* stmt, const std::string& file_name) {
    // Runs before the insert, since SQLite would commit a statement run outside a transaction on
    // its own.
    if (transaction_.open)
        transaction_.open();
    const int result = sqlite3_step(stmt);
    // Said before the reset, which may replace SQLite's message.
    const std::string why = result == SQLITE_DONE ? std::string() : transaction_.failure(result);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (result != SQLITE_DONE)
        throw HostError("the text for " + file_name + " cannot be held in nights.dat: " + why);
}

// The SQL is used on the first call only; later calls get the same statement back, with new values
// to bind.
sqlite3_stmt* HeldAppends::statement(NightsFile::Statement& stmt, const std::string& sql) {
    if (!stmt) {
        sqlite3_stmt* raw = nullptr;
        const int result = sqlite3_prepare_v2(transaction_.db, sql.c_str(), -1, &raw, nullptr);
        stmt.reset(raw);
        if (result != SQLITE_OK)
            throw HostError("the appends of the night cannot be held in nights.dat: " +
                            transaction_.failure(result));
    }
    return stmt.get();
}

void HeldAppends::hold(AppendTarget target, const std::string& file_name, std::string_view text) {
    if (sealed_)
        throw HostError("the text for " + file_name +
                        " cannot be held: the appends of the night are sealed");
    // The first hold for a name fixes its target; the target given with later holds of that name
    // is not looked at.
    auto found = files_.find(file_name);
    if (found == files_.end())
        found = files_.emplace(file_name, HeldFile{.target = target, .unwritten = {}, .bytes = 0})
                    .first;
    HeldFile& file = found->second;
    file.unwritten.append(text);
    file.bytes += static_cast<int64_t>(text.size());
    // Text is never split to fit: 65,000 bytes waiting and 1,000 more make 66,000, over the 65,536
    // limit, and go out as one piece.
    if (file.unwritten.size() >= piece_size)
        write_piece(file_name, file);
}

int64_t HeldAppends::bytes_held(const std::string& file_name) const {
    const auto found = files_.find(file_name);
    return found != files_.end() ? found->second.bytes : 0;
}

// The buffer is emptied only after the insert succeeds. It is bound without a copy, so it must
// stay unchanged until step() has run.
void HeldAppends::write_piece(const std::string& file_name, HeldFile& file) {
    sqlite3_stmt* insert = statement(insert_piece_, "INSERT INTO " + transaction_.schema +
                                                        ".held_appends(batch, file, text) "
                                                        "VALUES (?1, ?2, ?3)");
    sqlite3_bind_int64(insert, 1, batch_);
    sqlite3_bind_text(insert, 2, file_name.data(), static_cast<int>(file_name.size()),
                      SQLITE_STATIC);
    sqlite3_bind_blob64(insert, 3, file.unwritten.data(), file.unwritten.size(), SQLITE_STATIC);
    step(insert, file_name);
    file.unwritten.clear();
}

void HeldAppends::seal() {
    // Set before the writes, so a seal that fails partway still refuses further text.
    sealed_ = true;
    for (auto& [file_name, file] : files_) {
        if (!file.unwritten.empty())
            write_piece(file_name, file);
        // The append begins where the file ends now: whatever another writer adds from here on is
        // passed over as the file is read past this point (runtime/append_resume.h).
        const std::string path = (runtime_.directory() / file_name).string();
        struct stat status {};
        // lstat does not follow a symbolic link, so a link in place of a text file is not a
        // regular file and gives 0 below, while the audit trail may be reached through one.
        const int found = file.target == AppendTarget::audit_trail ? ::stat(path.c_str(), &status)
                                                                   : ::lstat(path.c_str(), &status);
        // A file that does not exist yet also begins at 0.
        const int64_t append_at = found == 0 && S_ISREG(status.st_mode) ? status.st_size : 0;
        sqlite3_stmt* insert =
            statement(insert_point_, "INSERT INTO " + transaction_.schema +
                                         ".append_points(batch, file, target, append_at) "
                                         "VALUES (?1, ?2, ?3, ?4)");
        sqlite3_bind_int64(insert, 1, batch_);
        sqlite3_bind_text(insert, 2, file_name.data(), static_cast<int>(file_name.size()),
                          SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, target_name(file.target), -1, SQLITE_STATIC);
        sqlite3_bind_int64(insert, 4, append_at);
        step(insert, file_name);
    }
}

}  // namespace zantok

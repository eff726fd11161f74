// When what the keyed store knows of a file without asking SQL was last true of it.
#pragma once

#include <cstdint>

namespace zantok::keyed {

// Every fast path of the store (the walk's row, the statement running ahead, the gap after the
// store's own insert, the class file's copy) answers from what it learnt of a file at one moment,
// and may answer again only while that moment's stamp matches the file's stamp now: the same
// transaction (the store counts every BEGIN, and only the store begins one), and the same count of
// the file's changed rows (SQLite's pre-update hook counts every row any SQL on the connection
// inserts, replaces or deletes). A rollback brings rows back uncounted, so every rollback path of
// the store forgets the stamps it holds. A stamp made by default matches none: the store's
// transactions are counted from 1, and a stamp is asked only with one open.
class FileStamp {
  public:
    FileStamp() = default;
    FileStamp(uint64_t transaction, uint64_t rows_changed)
        : transaction_(transaction), rows_changed_(rows_changed) {}

    // Whether what was learnt at this stamp still holds at now.
    bool still_valid_at(FileStamp now) const {
        return transaction_ == now.transaction_ && rows_changed_ == now.rows_changed_;
    }
    void forget() { *this = FileStamp(); }

  private:
    uint64_t transaction_ = 0;
    uint64_t rows_changed_ = 0;
};

}  // namespace zantok::keyed

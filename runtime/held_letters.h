// Letters of a night held back to be written to the mail store many in one statement.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "runtime/stored_letter.h"

namespace zantok {

// A first night stores a letter for every due user. One INSERT of many rows finds the end of the
// letters table, of its index and of the id sequence once and stays there; an INSERT for each
// letter would look for all three again every time, the larger part of a letter's cost in SQLite.
// The held letters get their ids as they are held: the ids SQLite would have given them, written
// with them.
class HeldLetters {
  public:
    // The rows of a full statement: a statement of 8 parameters a row.
    static constexpr size_t at_most = 64;
    static constexpr int parameters_a_letter = 8;

    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == at_most; }
    // The id of the next letter held: the first one's, given when none is held, and one more for
    // each held since.
    int64_t next_id() const { return first_id_ + static_cast<int64_t>(count_); }
    void start_at(int64_t first_id) { first_id_ = first_id; }

    // Copies the header's fields and the body (the module's buffers are used again for the next
    // letter), with the letter's id.
    void hold(const uint8_t* header, const char* body);
    // Binds held letter index to the 8 parameters from first_parameter on: id, sender, addressee,
    // topic, date, time, flags, body. The texts stay where they are until the next hold().
    void bind(sqlite3_stmt* insert, int first_parameter, size_t index) const;
    // Nothing held any more; what was held stays bindable until the next hold(), so that a write
    // under way may end the holding before its statement runs (a failure that rolls the
    // transaction back forgets what is held while the letters are still being bound).
    void forget() { count_ = 0; }
    // How many were held, now no longer held: they stay bindable as after forget().
    size_t take() { return std::exchange(count_, 0); }

  private:
    std::array<StoredLetter, at_most> letters_;
    size_t count_ = 0;
    int64_t first_id_ = 0;
};

}  // namespace zantok

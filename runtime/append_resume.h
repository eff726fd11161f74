// How much of a held append a file already has, told from what the file holds past the point
// the append began at, so that an append cut short goes on where it stopped and never repeats.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace zantok {

// The append's text is handed in line by line, in order (each line with its line feed; the last
// may lack one). Past the point the append began at, the file holds the lines of it that were
// written, in order, possibly the start of the next one where the append was cut short, and
// lines other writers appended meanwhile (the audit trail is written by other processes too):
// each such line is whole, since every write of the append holds whole lines of it, and any
// other writer's lands between two writes. A line of the file that is not the next of the
// append is another writer's and is passed over; once the file has nothing more of the append,
// every line left is to be written.
class AppendResume {
  public:
    // tail: the file's bytes from the point the append began at to its end.
    explicit AppendResume(std::string tail) : tail_(std::move(tail)) {}

    // The part of line, the next line of the append, that the file still lacks: all of it, its
    // end only (the file ends within it), or nothing (the file has it).
    std::string_view still_to_write(std::string_view line);

  private:
    std::string tail_;
    size_t at_ = 0;      // where in tail_ the next line of the append is looked for
    bool done_ = false;  // the file has nothing more of the append
};

}  // namespace zantok

// The checked rows of an import file that is not in key order, kept on disk and handed back in
// key order, so that the keyed files take them as they take a file in key order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zantok {

// A keyed file takes rows in key order at the speed of its pages written one after another; rows
// in any other order each land on a page of their own, which its page cache, small beside a large
// file, must read and write again for nearly every row. So the rows are kept first, as they come,
// in a private scratch database of SQLite's on disk ($TMPDIR, deleted when the object goes), then
// put in key order by SQLite's sorter, whose memory, like the page cache's, has a bound of its own
// however many rows there are. The disk taken at the most is some three times the CSV: the rows,
// the index of their keys and the sorter's runs.
//
// Keys compare as the keyed files compare them: ASCII letters without regard to case, every
// other byte as it is. Every failure of the scratch database is a HostError naming source_name.
class KeyOrderedRows {
  public:
    explicit KeyOrderedRows(std::string source_name);
    ~KeyOrderedRows();
    KeyOrderedRows(const KeyOrderedRows&) = delete;
    KeyOrderedRows& operator=(const KeyOrderedRows&) = delete;

    // Keeps one row, the fields of its CSV row with the key of its record. Before sort() only.
    void add(std::string_view key, const std::vector<std::string>& fields);
    // Puts the rows kept in key order. False when two of them have the same key: nothing can be
    // handed on then, and the caller reads its file again to tell where.
    bool sort();

    // After a sort() that returned true: hands the fields of each row to take, in key order.
    void for_each(const std::function<void(std::vector<std::string>& fields)>& take);
    // After a sort() that returned true: whether a row of key was kept.
    bool holds(std::string_view key);

  private:
    struct Scratch;

    std::string source_name_;
    std::unique_ptr<Scratch> scratch_;
    bool sorted_ = false;
};

}  // namespace zantok

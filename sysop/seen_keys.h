// The keys an import has met so far, to tell a key given twice, in room that does not grow with
// the file.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zantok {

// Keys compare as the keyed files compare them: ASCII letters without regard to case, every
// other byte as it is.
//
// A file in key order (an export is) needs no record of its keys: a key can only repeat the one
// before it. So SeenKeys starts out holding only the last key, and reports a key that comes
// before it as OutOfOrder; the caller then reads the file again from its start with a SeenKeys
// that keeps every key (Kind::every_key), in a private scratch database of SQLite's on disk,
// whose memory stays that of its page cache however many keys there are.
class SeenKeys {
  public:
    enum class Kind { in_order, every_key };

    // A key that comes before the key given before it, met by a SeenKeys of Kind::in_order.
    class OutOfOrder : public std::runtime_error {
      public:
        OutOfOrder() : std::runtime_error("a key out of order") {}
    };

    // A HostError naming source_name when the scratch database cannot be made.
    SeenKeys(Kind kind, std::string source_name);
    ~SeenKeys();
    SeenKeys(const SeenKeys&) = delete;
    SeenKeys& operator=(const SeenKeys&) = delete;

    Kind kind() const { return kind_; }

    // The line on which key was given first, when it was given before; otherwise the key is
    // noted with its line and nothing is returned. OutOfOrder as said above; a HostError when
    // the scratch database fails.
    std::optional<size_t> given_before(std::string_view key, size_t line);

  private:
    struct Scratch;

    Kind kind_;
    std::string source_name_;
    bool any_ = false;
    std::string last_key_;
    size_t last_line_ = 0;
    std::unique_ptr<Scratch> scratch_;
};

}  // namespace zantok

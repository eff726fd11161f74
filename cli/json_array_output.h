// A JSON array printed element by element, byte for byte as print_json prints the whole array.
#pragma once

#include <cstdint>
#include <iosfwd>

#include <nlohmann/json.hpp>

namespace zantok::cli {

// What print_json writes for an array of these elements, written as they come, so that a list of
// any length takes the room of one element: "[]" for none, else "[", each element indented by
// two spaces on lines of its own, separated by commas, then "]"; a line feed at the end. Texts
// are ASCII only, stray bytes replaced, as print_json has them.
class JsonArrayOutput {
  public:
    explicit JsonArrayOutput(std::ostream& out) : out_(out) {}
    JsonArrayOutput(const JsonArrayOutput&) = delete;
    JsonArrayOutput& operator=(const JsonArrayOutput&) = delete;

    void add(const nlohmann::json& element);
    // Closes the array and ends its line; nothing may be added afterwards.
    void finish();
    int64_t count() const { return count_; }

  private:
    std::ostream& out_;
    int64_t count_ = 0;
};

}  // namespace zantok::cli

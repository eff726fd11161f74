// A JSON object printed member by member, byte for byte as print_json prints the whole object.
#pragma once

#include <functional>
#include <iosfwd>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zantok::cli {

// What print_json writes for an object, written as its members come, so that a member that is a
// list of any length takes the room of one element. The caller gives the members in the order
// print_json has them, which is that of their keys' bytes ("letters" before "letters_sent"); keys
// are plain ASCII, written as given. Texts are ASCII only, stray bytes replaced, as print_json
// has them.
class JsonObjectOutput {
  public:
    explicit JsonObjectOutput(std::ostream& out) : out_(out) {}
    JsonObjectOutput(const JsonObjectOutput&) = delete;
    JsonObjectOutput& operator=(const JsonObjectOutput&) = delete;

    void member(std::string_view key, const nlohmann::json& value);
    // A member whose value is an array: fill is called with a function that adds one element.
    using AddElement = std::function<void(const nlohmann::json& element)>;
    void array_member(std::string_view key, const std::function<void(const AddElement&)>& fill);
    // Closes the object and ends its line; nothing may be added afterwards.
    void finish();

  private:
    void start_member(std::string_view key);
    // value as its dump inside the object has it, depth levels in.
    void write_nested(const nlohmann::json& value, int depth);

    std::ostream& out_;
    bool empty_ = true;
};

}  // namespace zantok::cli

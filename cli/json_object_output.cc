// A JSON object printed member by member, byte for byte as print_json prints the whole object.
#include "cli/json_object_output.h"

#include <ostream>
#include <string>

namespace zantok::cli {

namespace {

constexpr int indent_width = 2;

void indent(std::ostream& out, int depth) {
    for (int i = 0; i < depth * indent_width; ++i) out.put(' ');
}

}  // namespace

void JsonObjectOutput::write_nested(const nlohmann::json& value, int depth) {
    // Every line of the value's own dump, after its first, moves depth levels right. A dumped
    // text holds no line feed of its own (it is escaped), so each one in the dump starts a line.
    const std::string text =
        value.dump(indent_width, ' ', true, nlohmann::json::error_handler_t::replace);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        out_.write(text.data() + start, static_cast<std::streamsize>(end + 1 - start));
        indent(out_, depth);
    }
    out_.write(text.data() + start, static_cast<std::streamsize>(text.size() - start));
}

void JsonObjectOutput::start_member(std::string_view key) {
    out_ << (empty_ ? "{\n" : ",\n");
    empty_ = false;
    indent(out_, 1);
    out_ << '"' << key << "\": ";
}

void JsonObjectOutput::member(std::string_view key, const nlohmann::json& value) {
    start_member(key);
    write_nested(value, 1);
}

void JsonObjectOutput::array_member(std::string_view key,
                                    const std::function<void(const AddElement&)>& fill) {
    start_member(key);
    bool first = true;
    fill([&](const nlohmann::json& element) {
        out_ << (first ? "[\n" : ",\n");
        first = false;
        indent(out_, 2);
        write_nested(element, 2);
    });
    if (first) {
        out_ << "[]";
        return;
    }
    out_.put('\n');
    indent(out_, 1);
    out_.put(']');
}

void JsonObjectOutput::finish() {
    out_ << (empty_ ? "{}\n" : "\n}\n");
}

}  // namespace zantok::cli

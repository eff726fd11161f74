// A JSON array printed element by element, byte for byte as print_json prints the whole array.
#include "cli/json_array_output.h"

#include <ostream>
#include <string>

namespace zantok::cli {

void JsonArrayOutput::add(const nlohmann::json& element) {
    out_ << (count_++ == 0 ? "[\n  " : ",\n  ");
    // The element as the whole array's dump has it, one level in: every line of its own dump
    // two spaces further right. A dumped text holds no line feed of its own (it is escaped), so
    // each one in the dump starts a line.
    const std::string text = element.dump(2, ' ', true, nlohmann::json::error_handler_t::replace);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out_.write(text.data() + start, static_cast<std::streamsize>(end + 1 - start)) << "  ";
    out_.write(text.data() + start, static_cast<std::streamsize>(text.size() - start));
}

void JsonArrayOutput::finish() {
    out_ << (count_ == 0 ? "[]\n" : "\n]\n");
}

}  // namespace zantok::cli

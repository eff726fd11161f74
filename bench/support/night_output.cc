// The counts of a night read from the plain report of zantok nightly.
#include "bench/support/night_output.h"

#include <fstream>
#include <stdexcept>
#include <string>

namespace zantok::bench {
namespace {

// The whole number that starts at text[at]; false when there is none.
bool number_at(const std::string& text, size_t at, int64_t& number) {
    // Testing the first character for a digit keeps std::stoll from skipping blanks, taking a sign
    // or throwing where no number starts; an index past the end is refused before it is read.
    if (at >= text.size() || text[at] < '0' || text[at] > '9')
        return false;
    // The conversion stops at the first character that is no digit, so "1200 accounts read" gives
    // 1200.
    number = std::stoll(text.substr(at));
    return true;
}

}  // namespace

NightOutput read_night_output(const std::filesystem::path& report) {
    std::ifstream in(report);
    std::string first;
    if (!std::getline(in, first))
        throw std::runtime_error(report.string() + ": the night printed no report");
    NightOutput output;
    // The space after the colon is part of the search, so the colon inside a time such as 21:30 is
    // passed over and counts + 2 lands on the first digit.
    const size_t counts = first.find(": ");
    const size_t read = first.find(" accounts read, ");
    // Both searches are tested before either number is read, because npos + 2 would wrap round to
    // 1.
    if (counts == std::string::npos || read == std::string::npos ||
        !number_at(first, counts + 2, output.accounts_read) ||
        !number_at(first, read + std::string(" accounts read, ").size(), output.letters))
        throw std::runtime_error(report.string() + " line 1: not the counts of a night: " + first);
    const std::string held_back = "Held back by the ledger (";
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(held_back)) {
            if (!number_at(line, held_back.size(), output.held_back))
                throw std::runtime_error(report.string() + ": no count in \"" + line + "\"");
            return output;
        }
    throw std::runtime_error(report.string() + ": the report has no line " + held_back + "...)");
}

}  // namespace zantok::bench

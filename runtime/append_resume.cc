// How much of a held append a file already has, told from what the file holds past the point
// the append began at, so that an append cut short goes on where it stopped and never repeats.
#include "runtime/append_resume.h"

namespace zantok {

std::string_view AppendResume::still_to_write(std::string_view line) {
    while (!done_) {
        const std::string_view rest = std::string_view(tail_).substr(at_);
        if (rest.empty())
            break;
        if (rest.starts_with(line)) {
            at_ += line.size();
            return {};
        }
        if (line.starts_with(rest)) {
            // Cut short within this line: the file ends with its start.
            done_ = true;
            return line.substr(rest.size());
        }
        const size_t line_end = rest.find('\n');
        if (line_end == std::string_view::npos)
            break;  // the file ends within a line of another writer's
        at_ += line_end + 1;
    }
    done_ = true;
    return line;
}

}  // namespace zantok

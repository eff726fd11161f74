// Which process of which boot of the machine is at work, told so that a process id the system
// gives again is not taken for the process that had it.
#include "runtime/host_process.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace zantok {

namespace {

std::string this_boot() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string boot;
    std::getline(in, boot);
    return in ? boot : std::string();
}

std::string this_space() {
    std::error_code error;
    const std::string link = std::filesystem::read_symlink("/proc/self/ns/pid", error).string();
    const size_t open = link.find('[');
    const size_t close = link.rfind(']');
    if (error || open == std::string::npos || close == std::string::npos || close < open)
        return {};
    return link.substr(open + 1, close - open - 1);
}

bool is_word(const std::string& field) {
    return !field.empty() && field.find_first_of("_ \t\n/") == std::string::npos;
}

// The start time of process pid, or nothing when there is no such process or it cannot be read.
std::optional<uint64_t> start_time_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return std::nullopt;
    // The command's name, in parentheses, may hold spaces and parentheses of its own: the fields
    // are counted from the last closing one, which is followed by field 3.
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(name_end + 1));
    std::string field;
    for (int number = 3; number < 22; ++number)
        if (!(fields >> field))
            return std::nullopt;
    uint64_t started = 0;
    if (!(fields >> started))
        return std::nullopt;
    return started;
}

}  // namespace

HostProcess HostProcess::self() {
    const pid_t pid = ::getpid();
    return {pid, this_boot(), start_time_of(pid).value_or(0), this_space()};
}

namespace {
// A field that may be unknown, as the text holds it.
std::string field_text(const std::string& field) {
    return field.empty() ? "-" : field;
}
}  // namespace

std::string HostProcess::text() const {
    return std::to_string(pid) + '_' + field_text(boot) + '_' + std::to_string(started) + '_' +
           field_text(space);
}

std::optional<HostProcess> HostProcess::parse(const std::string& text) {
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
        const size_t end = text.find('_', start);
        fields.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (fields.size() != 4 || !std::all_of(fields.begin(), fields.end(), is_word))
        return std::nullopt;
    HostProcess process;
    try {
        size_t used = 0;
        process.pid = static_cast<pid_t>(std::stol(fields[0], &used));
        if (used != fields[0].size() || process.pid <= 0)
            return std::nullopt;
        process.started = std::stoull(fields[2], &used);
        if (used != fields[2].size() || fields[2].front() == '-')
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    process.boot = fields[1] == "-" ? std::string() : fields[1];
    process.space = fields[3] == "-" ? std::string() : fields[3];
    return process;
}

bool HostProcess::running() const {
    if (!boot.empty() && boot != this_boot())
        return false;
    if (started != 0) {
        const std::optional<uint64_t> now = start_time_of(pid);
        if (now)
            return *now == started;
    }
    // Without a start time to compare, the id alone: a process of it exists (EPERM: one of
    // another user's).
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace zantok

// The machine read from /proc and uname, and the SQLite the runtime and the SQL block share.
#include "bench/support/machine.h"

#include <sqlite3.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace zantok::bench {
namespace {

// The value of the first line of file that starts with key, after its colon, trimmed.
std::string proc_value(const char* file, const std::string& key) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(key))
            continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const size_t start = line.find_first_not_of(" \t", colon + 1);
        return start == std::string::npos ? "" : line.substr(start);
    }
    return "";
}

}  // namespace

std::string machine_description() {
    std::string text = proc_value("/proc/cpuinfo", "model name");
    const auto add = [&text](const std::string& part) {
        text += (text.empty() ? "" : ", ") + part;
    };
    add(std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " cores");
    const std::string memory = proc_value("/proc/meminfo", "MemTotal");  // "24576000 kB"
    if (!memory.empty()) {
        char gib[32];
        std::snprintf(gib, sizeof gib, "%.1f GiB RAM", std::stod(memory) / (1024.0 * 1024.0));
        add(gib);
    }
    utsname system{};
    if (::uname(&system) == 0)
        add(std::string(system.sysname) + " " + system.release);
    add(std::string("SQLite ") + sqlite3_libversion());
    return text;
}

}  // namespace zantok::bench

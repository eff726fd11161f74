// The operator's audit trail, AUDIT.LOG in the host's working directory.
#include "runtime/audit_trail.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "runtime/held_appends.h"
#include "runtime/host_clock.h"
#include "runtime/runtime.h"

namespace zantok {

namespace {

// Keeps the audit trail as a text file of one line per entry, with four tab-separated fields.
// Writing dates an entry, escapes and appends it, and only then notes it in memory; reading goes
// the other way, line by line, through parse_line and unescaped. The escaping is what holds the
// format together: with raw tabs and line feeds gone from the fields, those left in the file can
// only be separators.
std::string escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string unescaped(std::string_view text, const std::string& where) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A backslash at the very end of a field has no partner; the zero byte put in its place
        // matches no case and ends in the same HostError as an unknown escape.
        const char next = i + 1 < text.size() ? text[++i] : '\0';
        switch (next) {
            case '\\':
                out += '\\';
                break;
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                throw HostError(where + ": a backslash that is not one of \\\\ \\t \\r \\n");
        }
    }
    return out;
}

// Lets a unique_ptr own the FILE, so it is closed on the throwing paths of write too.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

AuditTrail::AuditTrail(Runtime& runtime) : runtime_(runtime) {}
AuditTrail::~AuditTrail() = default;

std::filesystem::path AuditTrail::path() const {
    return runtime_.directory() / file_name;
}

std::string AuditTrail::format_line(const AuditEntry& entry) {
    return escaped(entry.date) + '\t' + escaped(entry.time) + '\t' + escaped(entry.summary) + '\t' +
           escaped(entry.detail);
}

AuditEntry AuditTrail::parse_line(const std::string& line, const std::string& where) {
    std::string_view rest = line;
    std::string fields[4];
    for (int i = 0; i < 4; ++i) {
        const size_t tab = rest.find('\t');
        // Holds for exactly three tabs: the first three fields must end at one and the fourth must
        // not. A line with two tabs fails at i = 2, a line with four at i = 3.
        if ((tab == std::string_view::npos) != (i == 3))
            throw HostError(where + ": expected date, time, summary and detail separated by tabs");
        fields[i] = unescaped(rest.substr(0, tab), where);
        rest = tab == std::string_view::npos ? std::string_view{} : rest.substr(tab + 1);
    }
    return {fields[0], fields[1], fields[2], fields[3]};
}

AuditEntry AuditTrail::entry_now(const std::string& summary, const std::string& detail) const {
    const HostClock& clock = runtime_.clock();
    return {HostClock::date_string(clock.today()), clock.text().substr(11), summary, detail};
}

void AuditTrail::write(const std::string& summary, const std::string& detail) {
    AuditEntry entry = entry_now(summary, detail);
    if (runtime_.options().preview) {
        note_written(std::move(entry));
        return;
    }
    const std::string line = format_line(entry) + '\n';
    const std::filesystem::path file = path();
    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(file.c_str(), "ab"));
    if (!out)
        throw HostError("audit_entry: " + file.string() + " cannot be opened for appending (" +
                        std::strerror(errno) + ")");
    if (held_ != nullptr) {
        // Opened all the same, and made when missing: a trail that cannot take the entry now
        // fails the night, as it did when entries went to the file at once.
        held_->hold(AppendTarget::audit_trail, file_name, line);
        note_written(std::move(entry));
        return;
    }
    if (std::fwrite(line.data(), 1, line.size(), out.get()) != line.size() ||
        std::fflush(out.get()) != 0)
        throw HostError("audit_entry: " + file.string() + " cannot be written (" +
                        std::strerror(errno) + ")");
    note_written(std::move(entry));
}

void AuditTrail::note_written(AuditEntry entry) {
    ++written_count_;
    // The count goes up first and without a limit: entry 1001 raises it but is not kept, so
    // written_ holds the oldest entries.
    if (written_.size() < most_kept_written)
        written_.push_back(std::move(entry));
}

std::vector<AuditEntry> AuditTrail::read_all() const {
    return read_directory(runtime_.directory());
}

std::vector<AuditEntry> AuditTrail::read_directory(const std::filesystem::path& directory) {
    std::vector<AuditEntry> entries;
    for_each_in_directory(directory, [&](const AuditEntry& entry) { entries.push_back(entry); });
    return entries;
}

void AuditTrail::for_each_in_directory(const std::filesystem::path& directory,
                                       const std::function<void(const AuditEntry&)>& visit) {
    const std::filesystem::path file = directory / file_name;
    std::error_code error;
    if (!std::filesystem::exists(file, error))
        return;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw HostError(file.string() + " cannot be read");
    std::string line;
    // Lines are numbered from 1 for the error text. An empty line is no entry either: it has no
    // tab and throws.
    for (int64_t number = 1; std::getline(in, line); ++number)
        visit(parse_line(line, file.string() + " line " + std::to_string(number)));
    // getline stops the loop at the end of the file and on a read error alike; bad() tells the two
    // apart, so a broken read does not pass for a shorter trail.
    if (in.bad())
        throw HostError(file.string() + " cannot be read to its end");
}

}  // namespace zantok

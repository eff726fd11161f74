// Text files for the module, confined to the host's working directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/host_services.h"

namespace zantok {

class Runtime;

// The file a module-given name denotes in directory, or nothing when the name is refused (not
// is_plain_file_name) or no such file exists. An exact match wins; when there is none,
// the one entry whose name differs only in ASCII letter case is used (none when several do).
std::optional<std::filesystem::path> find_text_file(const std::filesystem::path& directory,
                                                    const std::string& name);

// The open text files. Each handle is owned here from open to close; whatever the module leaves
// open is closed when the runtime goes. Only regular files are opened (no symbolic links, FIFOs
// or devices), so a name can neither leave the directory nor block the host.
class TextFiles {
  public:
    explicit TextFiles(Runtime& runtime);
    ~TextFiles();
    TextFiles(const TextFiles&) = delete;
    TextFiles& operator=(const TextFiles&) = delete;

    // Mode "rt" reads an existing file; "at" appends, creating the file when it is missing.
    // Null when the name is refused or the file cannot be opened. Any other mode is a HostError.
    TextFileHandle open(const char* name, const char* mode);
    // Releases the handle; a handle that is not open here is a HostError.
    void close(TextFileHandle file);
    // origin: seek_from_start, 1 (from the position) or seek_from_end; byte positions of the
    // file. 0 on success, -1 otherwise.
    int16_t seek(TextFileHandle file, int32_t offset, int16_t origin);
    int32_t position(TextFileHandle file);
    // Up to count bytes from the position, CR LF delivered as LF; the number of bytes delivered.
    int32_t read(TextFileHandle file, void* buffer, uint16_t count);
    // Writes text at the end of a file opened for appending; 0 on success, -1 otherwise.
    int16_t write(TextFileHandle file, const char* text);

    size_t open_count() const { return files_.size(); }

  private:
    HostTextFile& checked(TextFileHandle file, const char* operation);

    Runtime& runtime_;
    std::map<HostTextFile*, std::unique_ptr<HostTextFile>> files_;
};

}  // namespace zantok

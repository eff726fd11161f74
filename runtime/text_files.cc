// Text files for the module, confined to the host's working directory.
#include "runtime/text_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "runtime/ascii_case.h"
#include "runtime/runtime.h"
#include "runtime/working_directory.h"

namespace zantok {

namespace {

struct StreamCloser {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
};

// O_NOFOLLOW refuses a symbolic link, O_NONBLOCK keeps a FIFO from holding the host up; what is
// not a regular file is closed again.
std::FILE* open_regular(const std::filesystem::path& path, bool appending) {
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    flags |= appending ? (O_WRONLY | O_APPEND | O_CREAT) : O_RDONLY;
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* stream = ::fdopen(fd, appending ? "a" : "r");
    if (stream == nullptr)
        ::close(fd);
    return stream;
}

}  // namespace

struct HostTextFile {
    std::unique_ptr<std::FILE, StreamCloser> stream;
    bool appending = false;
    std::string name;
};

std::optional<std::filesystem::path> find_text_file(const std::filesystem::path& directory,
                                                    const std::string& name) {
    if (!is_plain_file_name(name))
        return std::nullopt;
    std::error_code error;
    std::filesystem::path exact = directory / name;
    if (std::filesystem::symlink_status(exact, error).type() !=
            std::filesystem::file_type::not_found &&
        !error)
        return exact;
    std::optional<std::filesystem::path> found;
    std::filesystem::directory_iterator entries(directory, error);
    if (error)
        return std::nullopt;
    for (const auto& entry : entries) {
        if (!equal_ignoring_case(entry.path().filename().string(), name))
            continue;
        if (found)
            return std::nullopt;
        found = entry.path();
    }
    return found;
}

TextFiles::TextFiles(Runtime& runtime) : runtime_(runtime) {}
TextFiles::~TextFiles() = default;

TextFileHandle TextFiles::open(const char* name, const char* mode) {
    if (name == nullptr || mode == nullptr)
        throw HostError("open_text_file: the name or the mode is missing");
    std::string mode_text = mode;
    if (mode_text != "rt" && mode_text != "at")
        throw HostError("open_text_file: mode \"" + mode_text + "\" for " + name +
                        " is not one the host offers (\"rt\" or \"at\")");
    bool appending = mode_text == "at";
    std::optional<std::filesystem::path> path = find_text_file(runtime_.directory(), name);
    if (!path && appending && is_plain_file_name(name))
        path = runtime_.directory() / name;
    if (!path)
        return nullptr;
    std::FILE* stream = open_regular(*path, appending);
    if (stream == nullptr)
        return nullptr;
    auto file = std::make_unique<HostTextFile>();
    file->stream.reset(stream);
    file->appending = appending;
    file->name = name;
    HostTextFile* handle = file.get();
    files_.emplace(handle, std::move(file));
    return handle;
}

HostTextFile& TextFiles::checked(TextFileHandle file, const char* operation) {
    auto found = files_.find(file);
    if (found == files_.end())
        throw HostError(std::string(operation) +
                        ": the handle is not a text file the host has open");
    return *found->second;
}

void TextFiles::close(TextFileHandle file) {
    checked(file, "close_text_file");
    files_.erase(file);
}

int16_t TextFiles::seek(TextFileHandle file, int32_t offset, int16_t origin) {
    HostTextFile& open_file = checked(file, "seek_text_file");
    int whence = origin == seek_from_start ? SEEK_SET
                 : origin == 1             ? SEEK_CUR
                 : origin == seek_from_end ? SEEK_END
                                           : -1;
    if (whence < 0)
        return -1;
    return std::fseek(open_file.stream.get(), offset, whence) == 0 ? 0 : -1;
}

int32_t TextFiles::position(TextFileHandle file) {
    HostTextFile& open_file = checked(file, "text_file_position");
    long at = std::ftell(open_file.stream.get());
    return at < 0 ? -1 : static_cast<int32_t>(at);
}

int32_t TextFiles::read(TextFileHandle file, void* buffer, uint16_t count) {
    HostTextFile& open_file = checked(file, "read_text_file");
    if (open_file.appending)
        throw HostError("read_text_file: " + open_file.name + " is open for appending");
    std::FILE* stream = open_file.stream.get();
    auto* out = static_cast<unsigned char*>(buffer);
    int32_t delivered = 0;
    while (delivered < count) {
        int c = std::getc(stream);
        if (c == EOF)
            break;
        if (c == '\r') {
            int next = std::getc(stream);
            if (next == '\n')
                c = '\n';
            else if (next != EOF)
                std::ungetc(next, stream);
        }
        out[delivered++] = static_cast<unsigned char>(c);
    }
    return delivered;
}

int16_t TextFiles::write(TextFileHandle file, const char* text) {
    HostTextFile& open_file = checked(file, "write_text_file");
    if (!open_file.appending)
        throw HostError("write_text_file: " + open_file.name + " is open for reading");
    std::FILE* stream = open_file.stream.get();
    // Flushed at once: a line the module wrote is in the file even if the host dies next.
    if (std::fputs(text, stream) < 0 || std::fflush(stream) != 0)
        return -1;
    return 0;
}

}  // namespace zantok

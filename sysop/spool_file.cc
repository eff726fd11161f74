// A private temporary file that a long list is written to as it grows and read back from once,
// so that the list takes disk, not memory.
#include "sysop/spool_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/host_error.h"

namespace zantok {

namespace {

// Bytes are gathered in a fixed buffer, written to a nameless temporary file and read back from
// its start by offset. Records lie on top of this as two lengths followed by two texts, and
// for_each_record puts them together again from the pieces read_all hands over. written_ counts
// the bytes accepted, buffered or not, so read_all flushes first and then expects the file to hold
// that many. SpoolStream lets ostream code write here and keeps the first error until
// flush_or_throw raises it.
constexpr size_t buffer_size = 64 * 1024;

std::filesystem::path temporary_directory() {
    std::error_code error;
    std::filesystem::path directory = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path("/tmp") : directory;
}

// An unnamed file in directory, or -1 with errno set. O_TMPFILE gives one that never has a name;
// where the file system cannot, a named one is made and its name removed at once.
int unnamed_file(const std::filesystem::path& directory) {
    int descriptor = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    // These errors are how a kernel or file system without O_TMPFILE answers; others, such as
    // EACCES, go back to the caller with errno as it stands.
    if (descriptor >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return descriptor;
    std::string pattern = (directory / "zantok-spool-XXXXXX").string();
    // mkostemp writes the chosen name into pattern, so the unlink below removes the file just
    // made; the open descriptor keeps it usable.
    descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor >= 0)
        ::unlink(pattern.c_str());
    return descriptor;
}

// Least significant byte first on every machine: 300 is stored as 2C 01 00 00.
void put_length(std::string& header, size_t length) {
    const auto value = static_cast<uint32_t>(length);
    for (int shift = 0; shift < 32; shift += 8)
        header.push_back(static_cast<char>((value >> shift) & 0xff));
}

uint32_t get_length(const char* bytes) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[i]);
    return value;
}

}  // namespace

SpoolFile::SpoolFile(std::string what)
    : what_(std::move(what)), directory_(temporary_directory()), buffer_(buffer_size) {
    descriptor_ = unnamed_file(directory_);
    if (descriptor_ < 0)
        fail("cannot be made", errno);
}

SpoolFile::~SpoolFile() {
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

void SpoolFile::fail(const char* doing, int error) const {
    const std::string why =
        error == ENOSPC || error == EDQUOT ? "the disk is full" : std::string(std::strerror(error));
    throw HostError("the private file for " + what_ + " in " + directory_.string() + " " + doing +
                    " (" + why + ")");
}

void SpoolFile::write_out(const char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t done = ::write(descriptor_, bytes, count);
        if (done < 0 && errno == EINTR)
            continue;
        // A short write only moves the loop on; a write that takes nothing sets no errno, so it is
        // reported as a full disk.
        if (done <= 0)
            fail("cannot be written", done < 0 ? errno : ENOSPC);
        bytes += done;
        count -= static_cast<size_t>(done);
    }
}

void SpoolFile::write(std::string_view bytes) {
    if (bytes.empty())
        return;
    written_ += bytes.size();
    // With 65000 bytes buffered, 1000 more would pass 65536: the buffer goes out first and the
    // 1000 start it anew. Bytes that would fill the whole buffer skip it, and the flush before
    // them keeps the order.
    if (buffered_ + bytes.size() > buffer_.size()) {
        flush();
        if (bytes.size() >= buffer_.size()) {
            write_out(bytes.data(), bytes.size());
            return;
        }
    }
    std::memcpy(buffer_.data() + buffered_, bytes.data(), bytes.size());
    buffered_ += bytes.size();
}

void SpoolFile::flush() {
    if (buffered_ == 0)
        return;
    // Emptied first: a failed write loses the buffer, and the failure is what the caller hears.
    const size_t count = buffered_;
    buffered_ = 0;
    write_out(buffer_.data(), count);
}

void SpoolFile::read_all(const std::function<void(std::string_view piece)>& visit) {
    flush();
    std::vector<char> piece(buffer_size);
    for (uint64_t offset = 0; offset < written_;) {
        // pread leaves the file position at the end of what was written, so later writes still
        // append.
        const ssize_t got =
            ::pread(descriptor_, piece.data(), piece.size(), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        // End of file before written_ bytes means that the file is shorter than what was written
        // to it.
        if (got <= 0)
            fail("cannot be read back", got < 0 ? errno : EIO);
        offset += static_cast<uint64_t>(got);
        visit(std::string_view(piece.data(), static_cast<size_t>(got)));
    }
}

void SpoolFile::write_record(std::string_view first, std::string_view second) {
    std::string header;
    header.reserve(8);
    put_length(header, first.size());
    put_length(header, second.size());
    write(header);
    write(first);
    write(second);
}

void SpoolFile::for_each_record(
    const std::function<void(std::string_view first, std::string_view second)>& visit) {
    // A record may be cut across two pieces: what is left of one waits in pending.
    std::string pending;
    read_all([&](std::string_view piece) {
        pending.append(piece);
        size_t at = 0;
        while (pending.size() - at >= 8) {
            const size_t first = get_length(pending.data() + at);
            const size_t second = get_length(pending.data() + at + 4);
            // The record's texts are not all here yet, so its header stays in pending too and is
            // read again with the next piece.
            if (pending.size() - at - 8 < first + second)
                break;
            const char* texts = pending.data() + at + 8;
            // Both views point into pending and hold only during the call: the erase below and the
            // next append move its bytes.
            visit(std::string_view(texts, first), std::string_view(texts + first, second));
            at += 8 + first + second;
        }
        pending.erase(0, at);
    });
    if (!pending.empty())
        fail("ends inside a record", EIO);
}

SpoolStream::SpoolStream(SpoolFile& file) : std::ostream(nullptr), forward_(file) {
    // The base is built before forward_ exists, so it starts with no buffer; setting one here also
    // clears the badbit that the null buffer left.
    rdbuf(&forward_);
}

// The buffer has no put area, so single characters arrive here one by one and are passed on as
// strings of one byte.
SpoolStream::Forward::int_type SpoolStream::Forward::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize SpoolStream::Forward::xsputn(const char* bytes, std::streamsize count) {
    if (!failure.empty())
        return 0;
    try {
        file_.write(std::string_view(bytes, static_cast<size_t>(count)));
    } catch (const std::exception& error) {
        // An ostream turns an exception from its buffer into badbit and drops the text, so the
        // message is kept here for flush_or_throw.
        failure = error.what();
        return 0;
    }
    return count;
}

void SpoolStream::flush_or_throw() {
    if (!forward_.failure.empty())
        throw HostError(forward_.failure);
    if (!*this)
        throw HostError("the private file for " + forward_.file().what() + " could not be written");
    forward_.file().flush();
}

}  // namespace zantok

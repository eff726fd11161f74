// A private temporary file that a long list is written to as it grows and read back from once,
// so that the list takes disk, not memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace zantok {

// An unnamed file under the system's temporary directory ($TMPDIR, else /tmp), readable by this
// process only and gone with it however it ends: it never has a name in the directory (O_TMPFILE)
// or loses it at once. Writes are buffered; every failure is a HostError that names what the file
// holds (`what`, "the night's letters"), the directory and the reason, a full disk said as such.
class SpoolFile {
  public:
    explicit SpoolFile(std::string what);
    ~SpoolFile();
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    void write(std::string_view bytes);
    // Writes out what the buffer holds; HostError when the disk refuses it.
    void flush();
    // Bytes written so far, buffered ones included.
    uint64_t size() const { return written_; }

    // Hands visit what was written, from the start, in pieces of at most the buffer's size (what
    // is buffered is written out first). Writing may go on afterwards; a later read sees it too.
    void read_all(const std::function<void(std::string_view piece)>& visit);

    // Records of one or two texts each, read back in the order they were written. A record's
    // texts may hold any bytes.
    void write_record(std::string_view first, std::string_view second = {});
    void for_each_record(
        const std::function<void(std::string_view first, std::string_view second)>& visit);

    // What the file holds, and where it lies, for messages.
    const std::string& what() const { return what_; }
    const std::filesystem::path& directory() const { return directory_; }

  private:
    [[noreturn]] void fail(const char* doing, int error) const;
    void write_out(const char* bytes, size_t count);

    std::string what_;
    std::filesystem::path directory_;
    int descriptor_ = -1;
    std::vector<char> buffer_;
    size_t buffered_ = 0;
    uint64_t written_ = 0;
};

// An ostream whose bytes go to a SpoolFile. A failed write sets badbit; the spool's own error is
// then raised by flush_or_throw, which also writes out what the file still buffers.
class SpoolStream : public std::ostream {
  public:
    explicit SpoolStream(SpoolFile& file);
    void flush_or_throw();

  private:
    class Forward final : public std::streambuf {
      public:
        explicit Forward(SpoolFile& file) : file_(file) {}
        SpoolFile& file() { return file_; }
        std::string failure;  // the first write's error, once one failed

      private:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* bytes, std::streamsize count) override;
        SpoolFile& file_;
    };
    Forward forward_;
};

}  // namespace zantok

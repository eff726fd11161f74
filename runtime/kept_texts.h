// The texts of the working directory's files the module reads, kept in memory between opens.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zantok {

// What says that a file is still the one that was read: the same inode of the same device, the
// same size, and neither its modification time nor its change time moved. A write, a truncation,
// a file renamed over it, a new owner or new permissions each move one of them.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};

    static FileStamp of(const struct stat& status);
    bool operator==(const FileStamp& other) const;
};

// A file's bytes as last read, each under the stamp the file had then. A text is handed out again
// only while the file's stamp is unchanged; one the file's clock cannot tell from a later write
// (modified less than settle_time before it was read) is not kept by its stamp alone, so that a
// rewrite of the same size within one tick of the clock cannot pass for the text kept. While a
// DirectoryWatch tells of every change, such a text is kept all the same, as one that the watch
// vouches for: whoever keeps it forgets it by its name at the first event naming the file, and
// forgets all of them (forget_unsettled) when the watch ends.
class KeptTexts {
  public:
    // A file system's clock may step as coarsely as two seconds.
    static constexpr std::chrono::seconds settle_time{2};
    // The longest text kept (the module reads at most 65,535 bytes of a file); all the texts kept
    // hold at most kept_bytes_limit bytes together.
    static constexpr off_t largest_text = 256 * 1024;
    static constexpr size_t kept_bytes_limit = 4 * 1024 * 1024;

    // The text of file_name if it was kept under stamp; null otherwise (a text kept under another
    // stamp is forgotten).
    std::shared_ptr<const std::string> find(const std::string& file_name, const FileStamp& stamp);
    // Keeps text as file_name's under stamp, when the text is not too long and the file had
    // settled before read_began or the text is one a watch vouches for (watched).
    void keep(const std::string& file_name, const FileStamp& stamp,
              std::shared_ptr<const std::string> text, const struct timespec& read_began,
              bool watched = false);
    void forget(const std::string& file_name);
    // Forgets the texts kept only because a watch vouched for them.
    void forget_unsettled();
    size_t count() const { return texts_.size(); }

  private:
    struct Kept {
        FileStamp stamp;
        std::shared_ptr<const std::string> text;
        bool settled = true;  // false: kept only while a watch vouches for it
    };
    // Unordered: the module's letter files are few, and an open asks for one of them by name.
    std::unordered_map<std::string, Kept> texts_;
    size_t kept_bytes_ = 0;
};

// Delivers up to count bytes of text from position on in text mode, CR LF as LF (a CR that no LF
// follows as it is), and moves position past the bytes of text they came from; the number of
// bytes delivered. Nothing is delivered from a position at or past the end.
int32_t deliver_text_mode(std::string_view text, int64_t& position, unsigned char* out,
                          uint16_t count);

}  // namespace zantok

// Text files for the module, confined to the host's working directory.
#include "runtime/text_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "runtime/held_appends.h"
#include "runtime/runtime.h"
#include "runtime/working_directory.h"

namespace zantok {

namespace {

struct StreamCloser {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
};

// A file descriptor owned from open to close.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// O_NOFOLLOW refuses a symbolic link, O_NONBLOCK keeps a FIFO from holding the host up; what is
// not a regular file is closed again. status is the file's as it was opened.
Descriptor open_regular(const std::string& path, bool appending, struct stat& status) {
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    flags |= appending ? (O_WRONLY | O_APPEND | O_CREAT) : O_RDONLY;
    Descriptor fd(::open(path.c_str(), flags, 0644));
    if (!fd)
        return {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The file from its start to its end; false when a read fails (text then holds what came).
bool read_whole(int fd, off_t expected_size, std::string& text) {
    // One byte more than expected, so that the end shows without a second read.
    text.resize(static_cast<size_t>(expected_size) + 1);
    size_t have = 0;
    for (;;) {
        if (have == text.size())
            text.resize(text.size() * 2);
        const ssize_t got = ::read(fd, text.data() + have, text.size() - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            text.resize(have);
            return got == 0;
        }
        have += static_cast<size_t>(got);
    }
}

// The whole of text at the end of the file; a short write goes on from where it stopped.
bool write_all(int fd, const char* text, size_t length) {
    while (length > 0) {
        const ssize_t wrote = ::write(fd, text, length);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        text += wrote;
        length -= static_cast<size_t>(wrote);
    }
    return true;
}

// The name still denotes the file the descriptor was opened on, with the owner and the
// permissions it had then: an open now would reach that same file, and be allowed.
bool same_file_and_access(const struct stat& opened, const struct stat& now) {
    return opened.st_dev == now.st_dev && opened.st_ino == now.st_ino &&
           opened.st_mode == now.st_mode && opened.st_uid == now.st_uid &&
           opened.st_gid == now.st_gid;
}

}  // namespace

struct HostTextFile {
    enum class Kind {
        text,       // read: the file's text in memory
        stream,     // read: a file too long to keep in memory, read through stdio
        append,     // appended to through its descriptor
        held_back,  // appended to in a preview: nothing reaches the file
    };
    Kind kind = Kind::text;
    std::string name;       // as the module gave it
    std::string file_name;  // the directory entry it reached
    std::shared_ptr<const std::string> text;
    std::unique_ptr<std::FILE, StreamCloser> stream;
    Descriptor descriptor;
    struct stat opened_as {};  // append: the file as its descriptor was opened
    int64_t position = 0;      // text, append, held_back
    bool at_end = false;       // append, held_back: written to since the last seek
    int64_t size_at_open = 0;  // held_back
    int64_t held_back_bytes = 0;

    bool appending() const { return kind == Kind::append || kind == Kind::held_back; }
};

std::optional<std::filesystem::path> find_text_file(const std::filesystem::path& directory,
                                                    const std::string& name) {
    if (!is_plain_file_name(name))
        return std::nullopt;
    std::filesystem::path exact = directory / name;
    struct stat status {};
    if (::lstat(exact.c_str(), &status) == 0)
        return exact;
    std::optional<DirectoryListing> listing = DirectoryListing::read(directory);
    if (!listing)
        return std::nullopt;
    const std::string* other = listing->other_spelling(name);
    if (other == nullptr)
        return std::nullopt;
    return directory / *other;
}

TextFiles::TextFiles(Runtime& runtime)
    : runtime_(runtime), directory_prefix_((runtime.directory() / "").string()) {}
TextFiles::~TextFiles() = default;

std::string TextFiles::path_of(std::string_view file_name) const {
    std::string path;
    path.reserve(directory_prefix_.size() + file_name.size());
    path.append(directory_prefix_).append(file_name);
    return path;
}

std::optional<TextFiles::Entry> TextFiles::entry_named(std::string_view file_name) const {
    Entry entry{std::string(file_name)};
    if (::lstat(path_of(file_name).c_str(), &entry.status) != 0)
        return std::nullopt;
    return entry;
}

const TextFiles::Entry* TextFiles::look_up(std::string_view file_name) {
    // file_name may be looked_up_'s own: the answer is made apart, then moved in.
    std::optional<Entry> entry = entry_named(file_name);
    if (!entry)
        return nullptr;
    looked_up_ = std::move(*entry);
    return &looked_up_;
}

bool TextFiles::watchable(const struct stat& status) const {
    // What has one link only is named in this directory alone, so the watch hears of its changes.
    return watch_ && S_ISREG(status.st_mode) && status.st_nlink == 1;
}

void TextFiles::remember(const Entry& entry) {
    if (watchable(entry.status)) {
        Entry kept = entry;
        kept.current = watch_->watches_content(kept.file_name);
        watched_entries_.insert_or_assign(kept.file_name, std::move(kept));
    }
}

void TextFiles::forget_entry(const std::string& file_name) {
    watched_entries_.erase(file_name);
    kept_texts_.forget(file_name);
    kept_appends_.erase(file_name);
}

void TextFiles::forget_everything() {
    watched_entries_.clear();
    kept_texts_.forget_unsettled();
    kept_appends_.clear();
    night_listing_.reset();
}

void TextFiles::drain_watch() {
    if (!watch_)
        return;
    bool lost = false;
    bool closed = true;
    // A log closed here may have held the last use of a directory removed meanwhile, whose own
    // event the kernel queues only now: the queue is read again after each such close.
    while (closed && !lost) {
        const size_t kept_before = kept_appends_.size();
        watch_->drain([&](const DirectoryChange& change) {
            switch (change.kind) {
                case DirectoryChange::Kind::content: {
                    auto cached = watched_entries_.find(change.name);
                    if (cached != watched_entries_.end())
                        cached->second.current = false;
                    kept_texts_.forget(change.name);
                    break;
                }
                case DirectoryChange::Kind::attributes:
                    forget_entry(change.name);
                    break;
                case DirectoryChange::Kind::added:
                    forget_entry(change.name);
                    if (night_listing_)
                        night_listing_->add(change.name);
                    break;
                case DirectoryChange::Kind::removed:
                    forget_entry(change.name);
                    if (night_listing_)
                        night_listing_->remove(change.name);
                    break;
                case DirectoryChange::Kind::everything:
                    forget_everything();
                    break;
                case DirectoryChange::Kind::watch_lost:
                    forget_everything();
                    lost = true;
                    break;
            }
        });
        closed = kept_appends_.size() < kept_before;
    }
    // Whatever the directory's name reaches now is no longer what the watch sees.
    if (lost)
        watch_.reset();
}

const TextFiles::Entry* TextFiles::find_entry(std::string_view name) {
    drain_watch();
    if (in_night_ && !night_listing_)
        night_listing_ = DirectoryListing::read(runtime_.directory());
    if (!in_night_ || !night_listing_) {
        if (const Entry* exact = look_up(name))
            return exact;
        // A night whose directory cannot be listed has just tried.
        std::optional<DirectoryListing> listing =
            in_night_ ? std::nullopt : DirectoryListing::read(runtime_.directory());
        const std::string* other = listing ? listing->other_spelling(name) : nullptr;
        return other != nullptr ? look_up(*other) : nullptr;
    }
    // The listing's spelling and the entry kept under it are looked at where they are: a name
    // the directory lacks, or a file known and unchanged, costs two lookups and no copy.
    const std::string* spelling = night_listing_->spelling_of(name);
    if (spelling == nullptr)
        return nullptr;
    if (auto cached = watched_entries_.find(*spelling); cached != watched_entries_.end())
        return &cached->second;
    if (const Entry* listed = look_up(*spelling)) {
        remember(*listed);
        return listed;
    }
    // Gone since the listing: whatever the name denotes now is in a listing read afresh.
    night_listing_ = DirectoryListing::read(runtime_.directory());
    spelling = night_listing_ ? night_listing_->spelling_of(name) : nullptr;
    const Entry* found = spelling != nullptr ? look_up(*spelling) : nullptr;
    if (found)
        remember(*found);
    return found;
}

std::unique_ptr<HostTextFile> TextFiles::new_file() {
    if (spare_file_)
        return std::move(spare_file_);
    return std::make_unique<HostTextFile>();
}

TextFileHandle TextFiles::handed_out(std::unique_ptr<HostTextFile> file) {
    HostTextFile* handle = file.get();
    if (spare_place_.empty()) {
        files_.emplace(handle, std::move(file));
    } else {
        spare_place_.key() = handle;
        spare_place_.mapped() = std::move(file);
        files_.insert(std::move(spare_place_));
    }
    return handle;
}

TextFileHandle TextFiles::open(const char* name, const char* mode) {
    if (name == nullptr || mode == nullptr)
        throw HostError("open_text_file: the name or the mode is missing");
    // Views of the module's strings: nothing is copied until a file is handed out.
    const std::string_view mode_text = mode;
    if (mode_text != "rt" && mode_text != "at")
        throw HostError("open_text_file: mode \"" + std::string(mode_text) + "\" for " + name +
                        " is not one the host offers (\"rt\" or \"at\")");
    const std::string_view name_text = name;
    if (!is_plain_file_name(name_text))
        return nullptr;
    return mode_text == "at" ? open_for_appending(name_text) : open_for_reading(name_text);
}

TextFileHandle TextFiles::open_for_reading(std::string_view name) {
    const Entry* found = find_entry(name);
    // A file that may have been written since its status was taken is looked at again for its
    // stamp. A file read has its writes told from here on, before the status is taken, so that
    // the next open may trust the status it keeps.
    if (found && !found->current) {
        if (watchable(found->status))
            watch_->watch_content(found->file_name);
        found = look_up(found->file_name);
        if (found)
            remember(*found);
    }
    if (!found || !S_ISREG(found->status.st_mode))
        return nullptr;
    std::unique_ptr<HostTextFile> file = new_file();
    file->name = name;
    file->file_name = found->file_name;
    file->text = kept_texts_.find(found->file_name, FileStamp::of(found->status));
    if (file->text != nullptr)
        return handed_out(std::move(file));

    struct timespec read_began {};
    ::clock_gettime(CLOCK_REALTIME, &read_began);
    struct stat status {};
    Descriptor fd = open_regular(path_of(found->file_name), false, status);
    if (!fd)
        return nullptr;
    ++texts_read_from_disk_;
    if (status.st_size > KeptTexts::largest_text) {
        std::FILE* stream = ::fdopen(fd.get(), "r");
        if (stream == nullptr)
            return nullptr;
        fd.release();
        file->kind = HostTextFile::Kind::stream;
        file->stream.reset(stream);
        return handed_out(std::move(file));
    }
    auto text = std::make_shared<std::string>();
    // A read that fails delivers what came before it, as reading to the end of the file would.
    // Should the file change while it is read, its stamp moves on from the one kept with it.
    if (read_whole(fd.get(), status.st_size, *text)) {
        // The file's content was watched before it was opened: any change from here on has an
        // event to come.
        const bool watched = watchable(status) && watch_->watches_content(found->file_name);
        kept_texts_.keep(found->file_name, FileStamp::of(status), text, read_began, watched);
        if (watched)
            remember(Entry{found->file_name, status});
    }
    file->text = std::move(text);
    return handed_out(std::move(file));
}

TextFileHandle TextFiles::open_for_appending(std::string_view name) {
    const Entry* found = find_entry(name);
    if (runtime_.options().preview) {
        // What a preview holds back is counted from the file's size as it is now.
        if (found && !found->current)
            found = look_up(found->file_name);
        return held_back_append(name, found);
    }
    const std::string file_name(found ? std::string_view(found->file_name) : name);
    auto kept = kept_appends_.find(file_name);
    if (kept != kept_appends_.end()) {
        std::unique_ptr<HostTextFile> file = std::move(kept->second);
        kept_appends_.erase(kept);
        if (found && same_file_and_access(file->opened_as, found->status)) {
            file->name = name;
            file->position = 0;
            file->at_end = false;
            return handed_out(std::move(file));
        }
    }
    struct stat status {};
    Descriptor fd = open_regular(path_of(file_name), true, status);
    if (!fd)
        return nullptr;
    if (!found && night_listing_)
        night_listing_->add(file_name);
    remember(Entry{file_name, status});
    std::unique_ptr<HostTextFile> file = new_file();
    file->kind = HostTextFile::Kind::append;
    file->name = name;
    file->file_name = file_name;
    file->descriptor = std::move(fd);
    file->opened_as = status;
    return handed_out(std::move(file));
}

// An open for appending that would succeed: the file is a regular one this process may write,
// or it is missing and the directory would take it.
TextFileHandle TextFiles::held_back_append(std::string_view name, const Entry* found) {
    if (found) {
        if (!S_ISREG(found->status.st_mode) ||
            ::faccessat(AT_FDCWD, path_of(found->file_name).c_str(), W_OK, AT_EACCESS) != 0)
            return nullptr;
    } else if (::faccessat(AT_FDCWD, runtime_.directory().c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return nullptr;
    }
    std::unique_ptr<HostTextFile> file = new_file();
    file->kind = HostTextFile::Kind::held_back;
    file->name = name;
    file->file_name = found ? std::string_view(found->file_name) : name;
    file->size_at_open = found ? static_cast<int64_t>(found->status.st_size) : 0;
    return handed_out(std::move(file));
}

void TextFiles::not_open(const char* operation) {
    throw HostError(std::string(operation) + ": the handle is not a text file the host has open");
}

HostTextFile& TextFiles::checked(TextFileHandle file, const char* operation) {
    auto found = files_.find(file);
    if (found == files_.end())
        not_open(operation);
    return *found->second;
}

void TextFiles::close(TextFileHandle file) {
    OpenFiles::node_type place = files_.extract(file);
    if (place.empty())
        not_open("close_text_file");
    std::unique_ptr<HostTextFile> closing = std::move(place.mapped());
    spare_place_ = std::move(place);
    if (in_night_ && closing->kind == HostTextFile::Kind::append) {
        kept_appends_.emplace(closing->file_name, std::move(closing));
        return;
    }
    // Closed here and now, its text let go and its stream or descriptor closed, as the file's
    // end would; what stays is a file as new.
    *closing = HostTextFile{};
    spare_file_ = std::move(closing);
}

int64_t TextFiles::end_of(const HostTextFile& file) const {
    switch (file.kind) {
        case HostTextFile::Kind::text:
            return static_cast<int64_t>(file.text->size());
        case HostTextFile::Kind::append: {
            struct stat status {};
            if (::fstat(file.descriptor.get(), &status) != 0)
                return -1;
            return status.st_size + (held_ != nullptr ? held_->bytes_held(file.file_name) : 0);
        }
        case HostTextFile::Kind::held_back:
            return file.size_at_open + file.held_back_bytes;
        case HostTextFile::Kind::stream:
            break;
    }
    return -1;
}

int64_t TextFiles::position_of(const HostTextFile& file) const {
    return file.at_end ? end_of(file) : file.position;
}

int16_t TextFiles::seek(TextFileHandle file, int32_t offset, int16_t origin) {
    HostTextFile& open_file = checked(file, "seek_text_file");
    int whence = origin == seek_from_start ? SEEK_SET
                 : origin == 1             ? SEEK_CUR
                 : origin == seek_from_end ? SEEK_END
                                           : -1;
    if (whence < 0)
        return -1;
    if (open_file.kind == HostTextFile::Kind::stream)
        return std::fseek(open_file.stream.get(), offset, whence) == 0 ? 0 : -1;
    const int64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? position_of(open_file)
                                              : end_of(open_file);
    if (base < 0 || base + offset < 0)
        return -1;
    open_file.position = base + offset;
    open_file.at_end = false;
    return 0;
}

int32_t TextFiles::position(TextFileHandle file) {
    HostTextFile& open_file = checked(file, "text_file_position");
    const int64_t at = open_file.kind == HostTextFile::Kind::stream
                           ? static_cast<int64_t>(std::ftell(open_file.stream.get()))
                           : position_of(open_file);
    return at < 0 ? -1 : static_cast<int32_t>(at);
}

int32_t TextFiles::read(TextFileHandle file, void* buffer, uint16_t count) {
    HostTextFile& open_file = checked(file, "read_text_file");
    if (open_file.appending())
        throw HostError("read_text_file: " + open_file.name + " is open for appending");
    auto* out = static_cast<unsigned char*>(buffer);
    if (open_file.kind == HostTextFile::Kind::text)
        return deliver_text_mode(*open_file.text, open_file.position, out, count);
    std::FILE* stream = open_file.stream.get();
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
    if (!open_file.appending())
        throw HostError("write_text_file: " + open_file.name + " is open for reading");
    if (text == nullptr)
        throw HostError("write_text_file: no text was given for " + open_file.name);
    const size_t length = std::strlen(text);
    open_file.at_end = true;
    if (open_file.kind == HostTextFile::Kind::held_back) {
        open_file.held_back_bytes += static_cast<int64_t>(length);
        return 0;
    }
    if (held_ != nullptr) {
        held_->hold(AppendTarget::text_file, open_file.file_name, std::string_view(text, length));
        return 0;
    }
    // Straight to the file, unbuffered: a line the module wrote is in the file even if the host
    // dies next. A text kept of the file is stale now, and its stamp (a new size) says so.
    return write_all(open_file.descriptor.get(), text, length) ? 0 : -1;
}

void TextFiles::begin_night() {
    in_night_ = true;
    // Watched before the listing is read, so that no change falls between the two.
    watch_ = DirectoryWatch::start(runtime_.directory());
}

void TextFiles::end_night() {
    in_night_ = false;
    // Between nights the files are the sysop's, and only their stamps tell of a change.
    watch_.reset();
    watched_entries_.clear();
    kept_texts_.forget_unsettled();
    night_listing_.reset();
    kept_appends_.clear();
}

}  // namespace zantok

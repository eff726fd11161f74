// Text files for the module, confined to the host's working directory.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "host/host_services.h"
#include "runtime/directory_listing.h"
#include "runtime/directory_watch.h"
#include "runtime/kept_texts.h"

namespace zantok {

class HeldAppends;
class Runtime;

// The file a module-given name denotes in directory, or nothing when the name is refused (not
// is_plain_file_name) or no such file exists. An exact match wins; when there is none,
// the one entry whose name differs only in ASCII letter case is used (none when several do).
std::optional<std::filesystem::path> find_text_file(const std::filesystem::path& directory,
                                                    const std::string& name);

// The open text files. Each handle is owned here from open to close; whatever the module leaves
// open is closed when the runtime goes. Only regular files are opened (no symbolic links, FIFOs
// or devices), so a name can neither leave the directory nor block the host. Names resolve as
// find_text_file says.
//
// The module opens its letter files for every user it warns, and the delivery log for every
// letter, so the host spares the disk what it can while every open sees the files as they are:
// - a file read has its text kept in memory with the file's stamp (KeptTexts) and read again once
//   the stamp has changed; a text read during a night's watch is kept until an event names the
//   file, even when the file's clock could not tell a rewrite from it (the watch can);
// - during a night (begin_night to end_night) the directory is listed once, at its first open,
//   and that listing says which names exist and how they are spelt. The night watches the
//   directory (DirectoryWatch) and drains the watch's events at every open: each event naming an
//   entry drops what is kept of it (its text, its status, the log kept open on it) and keeps the
//   listing as the directory is, so a file's status is looked up once and then again only after
//   an event named it, and a file made by hand during the night is seen at the next open. The
//   bytes written are heard of for the files read only (each has a watch of its own from its
//   first read in the night): the log and the keyed files the host writes for every letter go
//   unheard, and the status kept of them vouches for which file the name reaches, not for its
//   size. Lost
//   events, or the directory's own attributes changed, drop all of it; the directory itself
//   moved or removed ends the watch for the night. A file with more than one link is looked up
//   at every open (a change through another link tells this directory nothing).
//   Where no watch can be had, the night goes on without one: a file made by hand during the
//   night may then go unseen until the next night (the night holds the BBS; letter files are
//   the sysop's to change between nights), while one removed or renamed is noticed at its next
//   open, which looks the file up and lists the directory again when it has gone. What the host
//   itself makes is added to the listing. Outside a night a name is looked up by its exact
//   spelling and, failing that, in a fresh listing;
// - during a night a file opened for appending stays open when the module closes it and is handed
//   out again at its next open of the same file, as long as the name still denotes that file with
//   the same owner and permissions (bytes written to the file, the host's own or anyone's, do
//   not change which file an open would reach). Each write still reaches the file at once,
//   before write returns, as it would through a file opened for it alone. The night's end
//   closes them.
// While a kept night holds the appends (hold_appends_in, runtime/night.h), what is written to a
// file opened for appending is held with the night's transaction and reaches the file once the
// night is kept, or never. The module sees no difference: the open still opens the file itself
// (and fails when it cannot), and a handle's end is the file's end and what it holds for it.
// In a preview (RuntimeOptions::preview) nothing is appended: an open for appending succeeds
// exactly when a real one would, without creating the file, and each write succeeds and is held
// back.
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
    // file (for a file opened for appending, its end once written to). A position before the
    // start is refused; one past the end reads nothing. 0 on success, -1 otherwise.
    int16_t seek(TextFileHandle file, int32_t offset, int16_t origin);
    int32_t position(TextFileHandle file);
    // Up to count bytes from the position, CR LF delivered as LF; the number of bytes delivered.
    // A file read delivers what it held when it was opened.
    int32_t read(TextFileHandle file, void* buffer, uint16_t count);
    // Writes text at the end of a file opened for appending; 0 on success, -1 otherwise.
    int16_t write(TextFileHandle file, const char* text);

    // From now on what is written to a file opened for appending is held in held instead of
    // written, until this is called with null. The caller keeps held alive as long as it stands.
    void hold_appends_in(HeldAppends* held) { held_ = held; }

    // The night's span for the listing and the kept appends (above). end_night closes the
    // appends kept; files the module still holds open stay open until it closes them.
    void begin_night();
    void end_night();
    bool in_night() const { return in_night_; }
    // True while the night's directory watch stands (false outside a night, and in a night where
    // none could be had or it was lost).
    bool watching() const { return watch_ != nullptr; }

    size_t open_count() const { return files_.size(); }
    // Files opened for appending, closed by the module and kept for its next open.
    size_t kept_append_count() const { return kept_appends_.size(); }
    // How many times a file's text was read from the disk rather than from memory.
    uint64_t texts_read_from_disk() const { return texts_read_from_disk_; }

  private:
    // A directory entry as the night knows it (kept for the watched night), or as a look outside
    // the watch found it.
    struct Entry {
        std::string file_name;
        struct stat status {};
        // True while status is the file's whole: the watch tells of writes to its content and
        // has told of none since status was taken. Otherwise only its identity (device, inode,
        // owner, permissions) still holds, which the directory's own watch vouches for; its size
        // and times may have moved.
        bool current = false;
    };
    // The entry name reaches (as find_text_file says), or null. The entry pointed to is the one
    // kept for the watched night, or looked_up_; it holds until the next call that looks up,
    // remembers or forgets an entry. An open of a file known and unchanged copies nothing.
    const Entry* find_entry(std::string_view name);
    // The entry file_name denotes now, from its status on the disk, in looked_up_; null when
    // there is none.
    const Entry* look_up(std::string_view file_name);
    std::optional<Entry> entry_named(std::string_view file_name) const;
    // Takes in the watch's events since the last open.
    void drain_watch();
    void forget_entry(const std::string& file_name);
    void forget_everything();
    // Whether the night's watch can vouch for a file of this status: a regular file with one link.
    bool watchable(const struct stat& status) const;
    // Keeps entry for the watched night when the watch can vouch for it.
    void remember(const Entry& entry);
    TextFileHandle open_for_reading(std::string_view name);
    TextFileHandle open_for_appending(std::string_view name);
    TextFileHandle held_back_append(std::string_view name, const Entry* found);
    // A file to fill for the next handle: the spare one, or a new one.
    std::unique_ptr<HostTextFile> new_file();
    TextFileHandle handed_out(std::unique_ptr<HostTextFile> file);
    HostTextFile& checked(TextFileHandle file, const char* operation);
    // The end of what a handle reads or appends to (its held text included); -1 when it cannot
    // be known.
    int64_t end_of(const HostTextFile& file) const;
    int64_t position_of(const HostTextFile& file) const;
    [[noreturn]] static void not_open(const char* operation);
    std::string path_of(std::string_view file_name) const;

    Runtime& runtime_;
    const std::string directory_prefix_;  // the working directory and a separator
    using OpenFiles = std::map<HostTextFile*, std::unique_ptr<HostTextFile>>;
    OpenFiles files_;
    // The place in files_ of the file closed last, and that file itself (closed, and as a new one
    // is) unless it was kept, for the next open to take again: a night opens and closes a letter
    // file for every user it warns, and so spares two allocations and two frees each time. A
    // handle closed is thus often the very handle the next open gives, as a freed address often
    // was before: a closed handle names nothing, and the module forgets it at close.
    OpenFiles::node_type spare_place_;
    std::unique_ptr<HostTextFile> spare_file_;
    // Closed by the module during the night and kept, by the name of the file they write to.
    std::map<std::string, std::unique_ptr<HostTextFile>> kept_appends_;
    KeptTexts kept_texts_;
    bool in_night_ = false;
    std::optional<DirectoryListing> night_listing_;
    std::unique_ptr<DirectoryWatch> watch_;  // the night's, while it stands
    // The entries looked up during the night's watch, by name, until an event names them.
    std::unordered_map<std::string, Entry> watched_entries_;
    Entry looked_up_;  // look_up's answer, where find_entry's may point
    HeldAppends* held_ = nullptr;
    uint64_t texts_read_from_disk_ = 0;
};

}  // namespace zantok

// The texts of the working directory's files the module reads, kept in memory between opens.
#include "runtime/kept_texts.h"

#include <algorithm>
#include <cstring>

namespace zantok {

namespace {

// Keeps file texts in memory, each under the stamp its file had when read, and delivers text with
// CR LF turned into LF. keep() decides whether a text may stay, find() hands it out while the
// stamp matches and drops it otherwise. Whatever adds or removes an entry must also adjust
// kept_bytes_, which equals the summed sizes of the texts held.
bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// True when moment lies more than settle_time before later.
bool settled(const struct timespec& moment, const struct timespec& later) {
    const auto settle = KeptTexts::settle_time.count();
    // Exactly settle_time is not enough: a file modified at 10.5 is unsettled for a read begun at
    // 12.5 and settled for one at 12.6.
    return moment.tv_sec + settle < later.tv_sec ||
           (moment.tv_sec + settle == later.tv_sec && moment.tv_nsec < later.tv_nsec);
}

}  // namespace

FileStamp FileStamp::of(const struct stat& status) {
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

bool FileStamp::operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           same_time(modified, other.modified) && same_time(changed, other.changed);
}

std::shared_ptr<const std::string> KeptTexts::find(const std::string& file_name,
                                                   const FileStamp& stamp) {
    auto found = texts_.find(file_name);
    if (found == texts_.end())
        return nullptr;
    // The caller shares ownership, so its text outlives the entry if that is dropped meanwhile.
    if (found->second.stamp == stamp)
        return found->second.text;
    forget(file_name);
    return nullptr;
}

void KeptTexts::keep(const std::string& file_name, const FileStamp& stamp,
                     std::shared_ptr<const std::string> text, const struct timespec& read_began,
                     bool watched) {
    // The earlier text goes even when the new one is then turned down, and its bytes are off the
    // total before the limit is tested.
    forget(file_name);
    const bool is_settled = settled(stamp.modified, read_began);
    if (text == nullptr || static_cast<off_t>(text->size()) > largest_text ||
        (!is_settled && !watched))
        return;
    // Letter files are few and small; a directory of many large ones starts the texts afresh.
    if (kept_bytes_ + text->size() > kept_bytes_limit) {
        // One text always fits afterwards, as largest_text is far below the limit.
        texts_.clear();
        kept_bytes_ = 0;
    }
    // Counted before the next line moves text away.
    kept_bytes_ += text->size();
    texts_[file_name] = Kept{stamp, std::move(text), is_settled};
}

void KeptTexts::forget(const std::string& file_name) {
    auto found = texts_.find(file_name);
    if (found == texts_.end())
        return;
    // Must come before the erase, which destroys the entry the size is read from.
    kept_bytes_ -= found->second.text->size();
    texts_.erase(found);
}

void KeptTexts::forget_unsettled() {
    std::erase_if(texts_, [this](const auto& kept) {
        if (kept.second.settled)
            return false;
        kept_bytes_ -= kept.second.text->size();
        return true;
    });
}

int32_t deliver_text_mode(std::string_view text, int64_t& position, unsigned char* out,
                          uint16_t count) {
    const auto size = static_cast<int64_t>(text.size());
    int32_t delivered = 0;
    while (delivered < count && position < size) {
        const char* from = text.data() + position;
        // Limited both by the room left in out and by the text left to read.
        const size_t run =
            static_cast<size_t>(std::min<int64_t>(count - delivered, size - position));
        const void* carriage_return = std::memchr(from, '\r', run);
        const size_t plain =
            carriage_return != nullptr
                ? static_cast<size_t>(static_cast<const char*>(carriage_return) - from)
                : run;
        std::memcpy(out + delivered, from, plain);
        delivered += static_cast<int32_t>(plain);
        position += static_cast<int64_t>(plain);
        if (carriage_return == nullptr)
            continue;
        ++position;
        // Looks past the run, up to the text's end, so a pair is not split when count runs out at
        // the CR: "a\r\nb" with count 2 delivers "a\n" and leaves position at 3. The CR lay within
        // the run, so out has room for this byte.
        if (position < size && text[static_cast<size_t>(position)] == '\n') {
            ++position;
            out[delivered++] = '\n';
        } else {
            out[delivered++] = '\r';
        }
    }
    return delivered;
}

}  // namespace zantok

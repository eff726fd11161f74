// How many lines each calling address has at the logon prompts, over both doors.
#include "server/logon_lines.h"

#include <utility>

#include "server/password_checker.h"

namespace zantok::server {

// Counts the places each host holds, under one mutex, and lends each as a move-only Place. take
// adds one to the host's count, and give_back takes it off and nulls the Place's pointer, so that
// a place moved from or already returned gives nothing back.
LogonLines::Place::Place(Place&& other) noexcept
    : lines_(std::exchange(other.lines_, nullptr)), address_(std::move(other.address_)) {}

LogonLines::Place& LogonLines::Place::operator=(Place&& other) noexcept {
    if (this != &other) {
        // The place held until now goes back first; overwritten, it would stay counted against its
        // host.
        give_back();
        lines_ = std::exchange(other.lines_, nullptr);
        address_ = std::move(other.address_);
    }
    return *this;
}

LogonLines::Place::~Place() {
    give_back();
}

void LogonLines::Place::give_back() noexcept {
    if (lines_ == nullptr)
        return;
    std::lock_guard lock(lines_->mutex_);
    const auto at = lines_->taken_.find(address_);
    if (at != lines_->taken_.end() && --at->second == 0)
        lines_->taken_.erase(at);
    lines_ = nullptr;
}

std::optional<LogonLines::Place> LogonLines::take(const std::string& address) {
    std::string host = PasswordChecker::address_without_port(address);
    std::lock_guard lock(mutex_);
    size_t& count = taken_[host];
    if (count >= most_per_address_) {
        // The lookup above made an entry for a new host; with a limit of 0 it is refused at once,
        // and would otherwise stay behind at zero.
        if (count == 0)
            taken_.erase(host);
        return std::nullopt;
    }
    ++count;
    return Place(this, std::move(host));
}

size_t LogonLines::taken(const std::string& address) const {
    const std::string host = PasswordChecker::address_without_port(address);
    std::lock_guard lock(mutex_);
    const auto at = taken_.find(host);
    return at == taken_.end() ? 0 : at->second;
}

}  // namespace zantok::server

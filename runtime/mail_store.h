// The GALME mail store: the letters the module submitted, in mail.dat beside the keyed files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/record_layout.h"

namespace zantok {

class Runtime;

// One stored letter, its fields taken from the MailHeader at submission.
struct StoredLetter {
    int64_t id = 0;  // grows with each submission
    std::string sender;
    std::string addressee;
    std::string topic;
    PackedDate date = 0;
    PackedTime time = 0;
    uint32_t flags = 0;
    std::string body;
};

// mail.dat is an SQLite file of the working directory, ATTACHed as schema "mail" to the keyed
// store's connection, so that letters submitted during a night commit or roll back with the
// night's ledger changes. Every failure is a HostError; a mail.dat locked by another process or
// a full disk is said as such, and only a file whose bytes are no SQLite database is "not a mail
// store".
class MailStore {
  public:
    static constexpr const char* file_name = "mail.dat";
    static constexpr const char* schema = "mail";

    explicit MailStore(Runtime& runtime);
    ~MailStore();
    MailStore(const MailStore&) = delete;
    MailStore& operator=(const MailStore&) = delete;

    // Attaches mail.dat (creating it and its table when missing); does nothing once attached.
    // Attaching is refused while the night's work is open, so a night attaches it before it
    // begins; submit attaches on its own outside a night.
    void open();
    // True when mail.dat exists in the working directory.
    bool exists() const;

    // The four operations of the mail service (the runtime's overrides call these).
    // Fills the 518-byte work area with zero bytes.
    void init_work(void* work_area);
    // 1 when sender is the sysop's name and addressee is an account of the account database
    // (both compared without regard to ASCII letter case), else 0.
    int16_t check_addresses(const char* sender, const char* addressee);
    // Stores the letter in the open transaction and commits it unless a night or a batch is
    // under way; the new letter's id. A commit that fails keeps nothing and throws.
    int64_t submit(const uint8_t* header, const char* body);

    // Every stored letter, or those to one addressee (letter case aside), in order of
    // submission. Nothing when mail.dat does not exist (it is not created for this).
    std::vector<StoredLetter> letters(const std::optional<std::string>& addressee = std::nullopt);
    std::optional<StoredLetter> letter(int64_t id);

  private:
    Runtime& runtime_;
    bool attached_ = false;
};

}  // namespace zantok

// The host a preview binds the module to, so that each letter it composes tells which rule made
// its user due, while the letter stays the one the board's own settings compose.
#pragma once

#include <cstdint>
#include <vector>

#include "host/host_services_wrapper.h"

namespace zantok {

class Runtime;

// Which rules' texts the module composed into the letter of the account being walked.
struct ComposedTexts {
    bool credits = false;  // entry 19: the credit rule held
    bool days = false;     // DAYn.LOW or entry 18: the day rule held
    bool operator==(const ComposedTexts&) const = default;
};

// The module composes the credits text (entry 19) only when the credit rule holds and the days
// text (DAYn.LOW, else entry 18) only when the day rule holds, and each only when its option (14,
// 13) of the module's prompt file says yes. A host may answer its own prompt file as it likes, so
// this one, in front of the runtime, answers yes to options 13 and 14 of ZANTOK.MCV, hears which
// texts each letter is composed of, and hands the module nothing for a text the board's own
// answer leaves out: entry 18 or 19 reads as empty, and the days file as missing (it is not looked
// for). Every letter is thus byte for byte the one the board's settings compose; nothing of the
// rules is worked out here. Every other call, and every answer of the board's, goes to the
// runtime and comes back unchanged (a read the runtime refuses is refused as before).
//
// What it hears rests on the order of the module's calls, as the night's held-back rule does: an
// account begins where the walk of the account database reads it (first or next, with that
// database selected); of the files one account's letter opens for reading, the first is its
// opening (CLASS.LOW, which may well be called DAY3.LOW) and the second its days text.
class ReasonTellingHost final : public HostServicesWrapper {
  public:
    // The runtime must outlive this host; bind it at the module's start (ModuleSession::start), so
    // that the module reads its settings through it.
    explicit ReasonTellingHost(Runtime& runtime);

    // What the module composed for the account it walks now; nothing before the walk's first read.
    const ComposedTexts& composed() const { return composed_; }
    // The thresholds as the module read them at start-up (options 5 and 8), and the board's own
    // answers to options 14 and 13 (those the module was not given).
    int32_t credit_threshold() const { return credit_threshold_; }
    uint16_t day_threshold() const { return day_threshold_; }
    bool board_adds_credits_text() const { return board_adds_credits_text_; }
    bool board_adds_days_text() const { return board_adds_days_text_; }

    int16_t yes_no_option(int16_t entry) override;
    int32_t long_option(int16_t entry, int32_t lo, int32_t hi) override;
    int16_t numeric_option(int16_t entry, int16_t lo, int16_t hi) override;
    const char* prompt_text(int16_t entry) override;
    TextFileHandle open_text_file(const char* name, const char* mode) override;
    void select_database(DatabaseHandle database) override;
    void restore_database() override;
    int16_t read_record(void* buffer, const void* key, int16_t key_number, int16_t operation,
                        int16_t lock) override;

  private:
    bool module_file_current() const;

    Runtime& runtime_;
    ComposedTexts composed_;
    int letter_files_opened_ = 0;  // opened for reading since the account began
    int32_t credit_threshold_ = 0;
    uint16_t day_threshold_ = 0;
    bool board_adds_credits_text_ = false;
    bool board_adds_days_text_ = false;
    // The module's selections not yet restored, to tell a read of the account database.
    std::vector<DatabaseHandle> selected_;
};

}  // namespace zantok

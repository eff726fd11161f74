// The host a preview binds the module to, so that each letter it composes tells which rule made
// its user due, while the letter stays the one the board's own settings compose.
#include "sysop/reason_telling_host.h"

#include "runtime/ascii_case.h"
#include "runtime/module_prompts.h"
#include "runtime/prompt_catalogue.h"
#include "runtime/runtime.h"

namespace zantok {

namespace {

// The module's prompt file entries this host answers or listens to.
constexpr int16_t credit_threshold_option = 5;
constexpr int16_t day_threshold_option = 8;
constexpr int16_t days_text_option = 13;
constexpr int16_t credits_text_option = 14;
constexpr int16_t days_text_entry = 18;
constexpr int16_t credits_text_entry = 19;
// Of the files one account's letter opens for reading, the days text is the second.
constexpr int days_file_place = 2;

bool opens_for_reading(const char* mode) {
    return mode != nullptr && mode[0] == 'r';
}

}  // namespace

ReasonTellingHost::ReasonTellingHost(Runtime& runtime)
    : HostServicesWrapper(runtime), runtime_(runtime) {}

bool ReasonTellingHost::module_file_current() const {
    const PromptCatalogue& prompts = runtime_.prompts();
    return prompts.current() != nullptr &&
           equal_ignoring_case(prompts.name_of(prompts.current()), module_prompt_file_name);
}

int16_t ReasonTellingHost::yes_no_option(int16_t entry) {
    // The board is asked all the same, so that its file is refused exactly as without this host.
    const int16_t answer = HostServicesWrapper::yes_no_option(entry);
    if (!module_file_current())
        return answer;
    if (entry == days_text_option) {
        board_adds_days_text_ = answer == 1;
        return 1;
    }
    if (entry == credits_text_option) {
        board_adds_credits_text_ = answer == 1;
        return 1;
    }
    return answer;
}

int32_t ReasonTellingHost::long_option(int16_t entry, int32_t lo, int32_t hi) {
    const int32_t answer = HostServicesWrapper::long_option(entry, lo, hi);
    if (entry == credit_threshold_option && module_file_current())
        credit_threshold_ = answer;
    return answer;
}

int16_t ReasonTellingHost::numeric_option(int16_t entry, int16_t lo, int16_t hi) {
    const int16_t answer = HostServicesWrapper::numeric_option(entry, lo, hi);
    if (entry == day_threshold_option && module_file_current())
        day_threshold_ = static_cast<uint16_t>(answer);
    return answer;
}

const char* ReasonTellingHost::prompt_text(int16_t entry) {
    const char* text = HostServicesWrapper::prompt_text(entry);
    if (entry == credits_text_entry && module_file_current()) {
        composed_.credits = true;
        if (!board_adds_credits_text_)
            return "";
    } else if (entry == days_text_entry && module_file_current()) {
        composed_.days = true;
        if (!board_adds_days_text_)
            return "";
    }
    return text;
}

TextFileHandle ReasonTellingHost::open_text_file(const char* name, const char* mode) {
    if (opens_for_reading(mode) && ++letter_files_opened_ == days_file_place) {
        composed_.days = true;
        // Not looked for: the module then reads entry 18, which is empty for this board too.
        if (!board_adds_days_text_)
            return nullptr;
    }
    return HostServicesWrapper::open_text_file(name, mode);
}

void ReasonTellingHost::select_database(DatabaseHandle database) {
    HostServicesWrapper::select_database(database);
    selected_.push_back(database);
}

void ReasonTellingHost::restore_database() {
    HostServicesWrapper::restore_database();
    if (!selected_.empty())
        selected_.pop_back();
}

int16_t ReasonTellingHost::read_record(void* buffer, const void* key, int16_t key_number,
                                       int16_t operation, int16_t lock) {
    const int16_t found =
        HostServicesWrapper::read_record(buffer, key, key_number, operation, lock);
    const bool walking = operation == read_first || operation == read_first_greater;
    if (found != 0 && walking && !selected_.empty() &&
        selected_.back() == runtime_.variables().account_database) {
        composed_ = {};
        letter_files_opened_ = 0;
    }
    return found;
}

}  // namespace zantok

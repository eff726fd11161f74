// The warning letter: its opening, credits text, days text and closing, built in the LetterBody.
#include "nightly/letter.h"

#include <cstring>

#include "assess/account_snapshot.h"
#include "assess/rules.h"
#include "frame/format_ring.h"
#include "frame/settings.h"
#include "frame/startup.h"
#include "host/host_services.h"
#include "host/text_helpers.h"

namespace zantok {

char letter_body[letter_body_size];
int16_t letter_started = 0;
int16_t warning_due = 0;

namespace {

constexpr int16_t file_name_size = 13;
constexpr int16_t class_name_part = 8;  // seven characters of the class name and the terminator
constexpr int32_t whole_length_limit = 65535;

char letter_file_name[file_name_size];
TextFileHandle letter_file = nullptr;
char* letter_file_text = nullptr;

// Opens letter_file_name and reads it whole into letter_file_text; 0 when the file is missing.
// On 1 the caller puts the text into the LetterBody and then calls finish_letter_file.
int16_t read_letter_file() {
    letter_file = host().open_text_file(letter_file_name, "rt");
    if (letter_file == nullptr)
        return 0;
    host().seek_text_file(letter_file, 0, seek_from_end);
    uint32_t position = static_cast<uint32_t>(host().text_file_position(letter_file));
    uint16_t length = static_cast<uint16_t>(position & 0xFFFF);
    // Past 65,534 bytes the low 16 bits no longer say how long the file is, and length + 1 would
    // wrap: such a file is read from its start as far as a letter can hold.
    if (position >= static_cast<uint32_t>(whole_length_limit))
        length = letter_body_size - 1;
    letter_file_text = static_cast<char*>(host().obtain_memory(static_cast<uint32_t>(length) + 1));
    if (letter_file_text == nullptr) {
        // Without room for its text the file is no better than a missing one.
        host().close_text_file(letter_file);
        letter_file = nullptr;
        return 0;
    }
    memset(letter_file_text, 0, static_cast<size_t>(length) + 1);
    host().seek_text_file(letter_file, 0, seek_from_start);
    host().read_text_file(letter_file, letter_file_text, length);
    return 1;
}

void finish_letter_file() {
    host().release_memory(letter_file_text);
    letter_file_text = nullptr;
    host().close_text_file(letter_file);
    letter_file = nullptr;
    host().finish_letter_text(letter_body, letter_body_size);
}

void append_prompt_entry(int16_t entry) {
    host().select_prompt_file(prompt_file);
    bounded_append(letter_body, host().prompt_text(entry), letter_body_size);
    host().restore_prompt_file();
}

}  // namespace

int16_t read_class_opening() {
    bounded_copy(letter_file_name, snapshot_class_name(), class_name_part);
    bounded_append(letter_file_name, ".LOW", file_name_size);
    if (read_letter_file() == 0)
        return 0;
    memset(letter_body, 0, sizeof letter_body);
    bounded_copy(letter_body, "\n", letter_body_size);
    bounded_append(letter_body, letter_file_text, letter_body_size);
    finish_letter_file();
    return 1;
}

void start_letter() {
    if (read_class_opening() == 0) {
        host().select_prompt_file(prompt_file);
        memset(letter_body, 0, sizeof letter_body);
        bounded_copy(letter_body, host().prompt_text(17), letter_body_size);
        host().restore_prompt_file();
    }
    letter_started = 1;
}

void write_credits_text() {
    if (add_credits_text == 1)
        append_prompt_entry(19);
}

int16_t read_day_file() {
    bounded_copy(letter_file_name, ring_format("DAY%d.LOW", snapshot_days_left()), file_name_size);
    if (read_letter_file() == 0)
        return 0;
    bounded_append(letter_body, letter_file_text, letter_body_size);
    finish_letter_file();
    return 1;
}

void write_days_text() {
    if (add_days_text == 1 && read_day_file() == 0)
        append_prompt_entry(18);
}

void write_closing() {
    append_prompt_entry(20);
}

void compose_credit_warning() {
    if (credit_rule() == 1) {
        start_letter();
        write_credits_text();
        warning_due = 1;
    }
}

void compose_day_warning() {
    if (day_rule() == 1) {
        if (letter_started == 0)
            start_letter();
        write_days_text();
        warning_due = 1;
    }
}

void reset_letter_state() {
    memset(letter_body, 0, sizeof letter_body);
    letter_started = 0;
    warning_due = 0;
    memset(letter_file_name, 0, sizeof letter_file_name);
    letter_file = nullptr;
    letter_file_text = nullptr;
}

}  // namespace zantok

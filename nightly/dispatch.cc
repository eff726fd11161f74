// Dispatch of one warning letter through the GALME mail service, and its line in ZANTOK.LOG.
#include "nightly/dispatch.h"

#include <cstdio>
#include <cstring>

#include "assess/account_snapshot.h"
#include "frame/settings.h"
#include "host/host_services.h"
#include "host/text_helpers.h"
#include "nightly/letter.h"

namespace zantok {

// Turns the letter already composed in letter_body into a mail. The closing is appended, a zeroed
// header is filled at fixed offsets, the addresses are checked, and an accepted letter is
// submitted, logged if wanted, and counted. The work area, the body and the counter are
// module-wide, so one letter is handled at a time, and the account snapshot must still hold the
// addressee throughout, because the log line reads it again.
uint8_t mail_work_area[mail_work_area_size];
int32_t letters_sent = 0;

namespace {

char* header_text(uint8_t* header, FieldSpan field) {
    return reinterpret_cast<char*>(header + field.offset);
}

}  // namespace

void send_warning_letter() {
    memset(mail_work_area, 0, sizeof mail_work_area);
    // Appended before the address check, so letter_body has changed even when the letter is then
    // refused; a second call for the same letter would add the closing twice.
    write_closing();

    uint8_t header[mail_header_layout::size];
    memset(header, 0, sizeof header);
    bounded_copy(header_text(header, mail_header_layout::sender), "Sysop",
                 mail_header_layout::sender.width);
    // The user-id field of the record is 30 bytes: never read past it for the addressee.
    bounded_copy(header_text(header, mail_header_layout::addressee), snapshot_user_id(),
                 account_layout::user_id.width);
    bounded_copy(header_text(header, mail_header_layout::topic), letter_topic,
                 mail_header_layout::topic.width);
    bounded_copy(header_text(header, mail_header_layout::text_581), "",
                 mail_header_layout::text_581.width);
    bounded_copy(header_text(header, mail_header_layout::text_638), "",
                 mail_header_layout::text_638.width);
    write_u16(header, mail_header_layout::date.offset, host().today());
    write_u16(header, mail_header_layout::time.offset, host().now());
    write_i16(header, mail_header_layout::first_word.offset, 0);
    write_i16(header, mail_header_layout::word_663.offset, 0);
    write_u32(header, mail_header_layout::flags.offset, 0);

    const char* sender = header_text(header, mail_header_layout::sender);
    const char* addressee = header_text(header, mail_header_layout::addressee);
    int16_t first_word = read_i16(header, mail_header_layout::first_word.offset);
    host().mail_init_work(mail_work_area);
    int16_t accepted = host().mail_check_addresses(mail_work_area, sender, addressee, first_word);
    // Comes before the verdict is tested, so a refused letter passes through this step as well.
    host().mail_finish_addresses(mail_work_area, sender, addressee, first_word);
    // Only exactly 1 lets the letter through; a refusal leaves no log line and does not raise
    // letters_sent.
    if (accepted != 1)
        return;
    if (flag_letters == 1)
        write_u32(header, mail_header_layout::flags.offset, mail_header_layout::flag_value);
    host().mail_submit(mail_work_area, header, letter_body, 0, 0, 0, 0);
    if (log_letters == 1)
        write_delivery_log();
    ++letters_sent;
}

void write_delivery_log() {
    TextFileHandle log = host().open_text_file("ZANTOK.LOG", "at");
    if (log == nullptr) {
        host().audit_entry("Cannot open ZANTOK.LOG for append!", "");
        // Only the log line is lost here: the caller has already submitted the letter and still
        // counts it.
        return;
    }
    // Each of the host's date and time texts lasts only until its next call: keep copies.
    char date[64];
    char time[64];
    bounded_copy(date, host().date_text(host().today()), sizeof date);
    bounded_copy(time, host().time_text(host().now()), sizeof time);
    char line[256];
    // The longest line is 63 + 1 + 63 + 2 + 24 + 29 + 2 = 184 characters, so 256 bytes hold it
    // uncut. The precision of 29 also stops the read inside the 30-byte user-id field.
    snprintf(line, sizeof line, "%s %s: Warning message sent to %.29s.\n", date, time,
             snapshot_user_id());
    host().write_text_file(log, line);
    host().close_text_file(log);
}

void reset_dispatch_state() {
    memset(mail_work_area, 0, sizeof mail_work_area);
    letters_sent = 0;
}

}  // namespace zantok

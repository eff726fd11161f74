// The host's GALME mail service operations, and the host's tidying of letter texts.
#include <cstring>

#include "host/record_layout.h"
#include "runtime/mail_store.h"
#include "runtime/records.h"
#include "runtime/runtime.h"

namespace zantok {

int16_t Runtime::mail_init_work(void* work_area) {
    mail().init_work(work_area);
    return 0;
}

int16_t Runtime::mail_check_addresses(void* work_area, const char* sender, const char* addressee,
                                      int16_t) {
    if (work_area == nullptr)
        throw HostError("mail_check_addresses: no work area given");
    int16_t result = mail().check_addresses(sender, addressee);
    if (observer() != nullptr)
        observer()->mail_checked(sender != nullptr ? sender : "",
                                 addressee != nullptr ? addressee : "", result);
    return result;
}

int16_t Runtime::mail_finish_addresses(void* work_area, const char*, const char*, int16_t) {
    if (work_area == nullptr)
        throw HostError("mail_finish_addresses: no work area given");
    return 0;
}

int16_t Runtime::mail_submit(void* work_area, const void* header, const char* body, int16_t,
                             int16_t, int16_t, int16_t) {
    if (work_area == nullptr)
        throw HostError("mail_submit: no work area given");
    const auto* bytes = static_cast<const uint8_t*>(header);
    int64_t id = mail().submit(bytes, body);
    if (observer() != nullptr)
        observer()->mail_submitted(field_text(bytes, mail_header_layout::addressee), id);
    return 1;
}

// A letter may carry whatever bytes a sysop's text file holds; every control character but the
// line break and the tab becomes a space, so that no stored letter drives a reader's terminal.
void Runtime::finish_letter_text(char* text, int16_t capacity) {
    if (text == nullptr || capacity <= 0)
        return;
    // The text's end found first, so that the loop over it has no end to look for and the
    // compiler may take the bytes many at a time.
    const size_t length = strnlen(text, static_cast<size_t>(capacity));
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool control = (c < 0x20 && c != '\n' && c != '\t') || c == 0x7f;
        text[i] = control ? ' ' : static_cast<char>(c);
    }
}

}  // namespace zantok

// HostServicesWrapper: a HostServices that hands every call to another one unchanged, so that a
// layer in front of a host overrides only the calls it cares about.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "host/host_services.h"

namespace zantok {

// Every call, variables() included, goes to the wrapped host with its arguments untouched and
// its answer returned as the wrapped host gave it. The wrapper does not own the wrapped host: the
// caller keeps it alive for as long as the wrapper is used. A subclass that overrides a call and
// still wants the host's answer calls HostServicesWrapper::that_call (or wrapped().that_call).
class HostServicesWrapper : public HostServices {
  public:
    // Only binds the reference; no call reaches the wrapped host during construction. Being
    // explicit, it keeps a HostServices from turning into a wrapper by implicit conversion.
    explicit HostServicesWrapper(HostServices& wrapped) : wrapped_(wrapped) {}

    // The host every call is handed to.
    HostServices& wrapped() const { return wrapped_; }

    // Hands out the wrapped host's own variables, not a copy, so what the module writes to the
    // examined_* fields is what the wrapped host sees. A subclass that returns a different set
    // must also deal with inject_output, which takes its channel from there.
    HostVariables& variables() override { return wrapped_.variables(); }

    PromptFileHandle open_prompt_file(const char* name) override {
        return wrapped_.open_prompt_file(name);
    }
    void close_prompt_file(PromptFileHandle file) override { wrapped_.close_prompt_file(file); }
    // The wrapped host keeps track of what was current before; nothing is remembered here. A
    // subclass that holds back a select must hold back its matching restore too, or the pairs no
    // longer balance.
    void select_prompt_file(PromptFileHandle file) override { wrapped_.select_prompt_file(file); }
    void restore_prompt_file() override { wrapped_.restore_prompt_file(); }
    // The pointer passes through with its short life: a subclass that makes an extra prompt_text
    // call on the wrapped host ends the validity of the text its caller still holds.
    const char* prompt_text(int16_t entry) override { return wrapped_.prompt_text(entry); }
    // A subclass that supplies its own text must keep it alive as long as the module, which never
    // releases it.
    char* option_text_copy(int16_t entry) override { return wrapped_.option_text_copy(entry); }
    // The range is passed on, not applied here, so a subclass that answers with its own number has
    // to keep it within lo..hi itself.
    int16_t numeric_option(int16_t entry, int16_t lo, int16_t hi) override {
        return wrapped_.numeric_option(entry, lo, hi);
    }
    int32_t long_option(int16_t entry, int32_t lo, int32_t hi) override {
        return wrapped_.long_option(entry, lo, hi);
    }
    int16_t yes_no_option(int16_t entry) override { return wrapped_.yes_no_option(entry); }

    void clear_output() override { wrapped_.clear_output(); }
    // Copying an initializer_list copies neither its array nor the texts. A subclass that wants to
    // keep the texts past this call must copy the characters.
    void format_prompt(int16_t entry, std::initializer_list<const char*> texts) override {
        wrapped_.format_prompt(entry, texts);
    }
    void send_output(int16_t channel) override { wrapped_.send_output(channel); }
    // Takes no channel: the target is examined_channel, which must be set beforehand.
    void inject_output() override { wrapped_.inject_output(); }

    DatabaseHandle open_database(const char* name, int16_t record_length, int16_t unused1,
                                 int16_t unused2) override {
        return wrapped_.open_database(name, record_length, unused1, unused2);
    }
    void close_database(DatabaseHandle database) override { wrapped_.close_database(database); }
    void select_database(DatabaseHandle database) override { wrapped_.select_database(database); }
    void restore_database() override { wrapped_.restore_database(); }
    // The caller's buffer goes straight through, so after a zero result it still holds its earlier
    // content.
    int16_t read_record(void* buffer, const void* key, int16_t key_number, int16_t operation,
                        int16_t lock) override {
        return wrapped_.read_record(buffer, key, key_number, operation, lock);
    }
    int16_t insert_record(const void* record) override { return wrapped_.insert_record(record); }
    // Depends on the current file's last read. An extra read made by a subclass in between would
    // change which record is removed.
    int16_t delete_record() override { return wrapped_.delete_record(); }

    const char* module_name_from_file(const char* name) override {
        return wrapped_.module_name_from_file(name);
    }
    // The wrapped host receives the module's own record, so its calls to the slot routines do not
    // pass through this wrapper.
    int16_t register_module(ModuleRecord* record) override {
        return wrapped_.register_module(record);
    }
    HostRoutine host_slot3_routine() override { return wrapped_.host_slot3_routine(); }
    void register_text_variable(const char* name, TextRoutine routine) override {
        wrapped_.register_text_variable(name, routine);
    }
    // The routine is handed on as a bare pointer and runs once. The minute monitor lives by
    // scheduling itself again, so a subclass that drops this call stops it.
    void schedule_routine(int16_t seconds, Routine routine) override {
        wrapped_.schedule_routine(seconds, routine);
    }
    void audit_entry(const char* summary, const char* detail) override {
        wrapped_.audit_entry(summary, detail);
    }

    uint8_t* account_of_channel(int16_t channel) override {
        return wrapped_.account_of_channel(channel);
    }
    const uint8_t* resolve_host_address(uint32_t address) override {
        return wrapped_.resolve_host_address(address);
    }
    int16_t current_user_has_key(const char* key) override {
        return wrapped_.current_user_has_key(key);
    }
    int16_t user_has_key(const uint8_t* account, const char* key) override {
        return wrapped_.user_has_key(account, key);
    }
    int16_t channel_accepts_injection(uint16_t status) override {
        return wrapped_.channel_accepts_injection(status);
    }

    // Date and time are two separate calls; a subclass that shifts the clock has to override both
    // to keep them consistent.
    PackedDate today() override { return wrapped_.today(); }
    PackedTime now() override { return wrapped_.now(); }
    const char* date_text(PackedDate date) override { return wrapped_.date_text(date); }
    const char* time_text(PackedTime time) override { return wrapped_.time_text(time); }
    const char* long_text(int32_t value) override { return wrapped_.long_text(value); }
    int16_t texts_equal(const char* a, const char* b) override {
        return wrapped_.texts_equal(a, b);
    }
    void finish_letter_text(char* text, int16_t capacity) override {
        wrapped_.finish_letter_text(text, capacity);
    }

    // Obtain and release belong together: a subclass that takes blocks from elsewhere must
    // override release_memory as well, or the wrapped host is given a block it never handed out.
    void* obtain_memory(uint32_t size) override { return wrapped_.obtain_memory(size); }
    void release_memory(void* block) override { wrapped_.release_memory(block); }
    // A null result is passed on as it is, so the check for a failed open stays with the caller.
    TextFileHandle open_text_file(const char* name, const char* mode) override {
        return wrapped_.open_text_file(name, mode);
    }
    // Since a closed handle may be given out again, a subclass that keeps notes by handle must
    // drop them here.
    void close_text_file(TextFileHandle file) override { wrapped_.close_text_file(file); }
    int16_t seek_text_file(TextFileHandle file, int32_t offset, int16_t origin) override {
        return wrapped_.seek_text_file(file, offset, origin);
    }
    int32_t text_file_position(TextFileHandle file) override {
        return wrapped_.text_file_position(file);
    }
    // The 16-bit count limits one call to 65535 bytes, so larger files take several reads.
    int32_t read_text_file(TextFileHandle file, void* buffer, uint16_t count) override {
        return wrapped_.read_text_file(file, buffer, count);
    }
    int16_t write_text_file(TextFileHandle file, const char* text) override {
        return wrapped_.write_text_file(file, text);
    }

    // The same work area travels through all four mail calls, so a subclass that answers one of
    // them itself leaves the wrapped host without that step's effect on it.
    int16_t mail_init_work(void* work_area) override { return wrapped_.mail_init_work(work_area); }
    int16_t mail_check_addresses(void* work_area, const char* sender, const char* addressee,
                                 int16_t first_word) override {
        return wrapped_.mail_check_addresses(work_area, sender, addressee, first_word);
    }
    int16_t mail_finish_addresses(void* work_area, const char* sender, const char* addressee,
                                  int16_t first_word) override {
        return wrapped_.mail_finish_addresses(work_area, sender, addressee, first_word);
    }
    int16_t mail_submit(void* work_area, const void* header, const char* body, int16_t a, int16_t b,
                        int16_t c, int16_t d) override {
        return wrapped_.mail_submit(work_area, header, body, a, b, c, d);
    }

  private:
    // A reference cannot be pointed at another host later, so the wrapper can be copied but not
    // assigned; copies share the same wrapped host.
    HostServices& wrapped_;
};

}  // namespace zantok

// A HostServices in front of a real host that records each call, in order, before handing it on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_services_wrapper.h"

namespace zantok::testing {

// Calls are recorded as text, name(arguments): texts quoted, numbers in decimal, handles as #N
// (numbered in the order the recorder first sees them), routines by the names the test gave
// them, buffers as "buf". Tests compare whole sequences of these.
class RecordingHost final : public HostServicesWrapper {
  public:
    // inner must outlive the recorder.
    explicit RecordingHost(HostServices& inner) : HostServicesWrapper(inner) {}

    const std::vector<std::string>& calls() const { return calls_; }
    // Only the calls whose operation name is one of names, in order.
    std::vector<std::string> calls_of(std::initializer_list<std::string_view> names) const;
    void clear() { calls_.clear(); }
    // Gives a routine a name to record it by.
    void name_routine(const void* routine, std::string name) {
        routine_names_[routine] = std::move(name);
    }

    PromptFileHandle open_prompt_file(const char* name) override;
    void close_prompt_file(PromptFileHandle file) override;
    void select_prompt_file(PromptFileHandle file) override;
    void restore_prompt_file() override;
    const char* prompt_text(int16_t entry) override;
    char* option_text_copy(int16_t entry) override;
    int16_t numeric_option(int16_t entry, int16_t lo, int16_t hi) override;
    int32_t long_option(int16_t entry, int32_t lo, int32_t hi) override;
    int16_t yes_no_option(int16_t entry) override;
    void clear_output() override;
    void format_prompt(int16_t entry, std::initializer_list<const char*> texts) override;
    void send_output(int16_t channel) override;
    void inject_output() override;
    DatabaseHandle open_database(const char* name, int16_t record_length, int16_t unused1,
                                 int16_t unused2) override;
    void close_database(DatabaseHandle database) override;
    void select_database(DatabaseHandle database) override;
    void restore_database() override;
    int16_t read_record(void* buffer, const void* key, int16_t key_number, int16_t operation,
                        int16_t lock) override;
    int16_t insert_record(const void* record_data) override;
    int16_t delete_record() override;
    const char* module_name_from_file(const char* name) override;
    int16_t register_module(ModuleRecord* record_data) override;
    HostRoutine host_slot3_routine() override;
    void register_text_variable(const char* name, TextRoutine routine) override;
    void schedule_routine(int16_t seconds, Routine routine) override;
    void audit_entry(const char* summary, const char* detail) override;
    uint8_t* account_of_channel(int16_t channel) override;
    const uint8_t* resolve_host_address(uint32_t address) override;
    int16_t current_user_has_key(const char* key) override;
    int16_t user_has_key(const uint8_t* account, const char* key) override;
    int16_t channel_accepts_injection(uint16_t status) override;
    PackedDate today() override;
    PackedTime now() override;
    const char* date_text(PackedDate date) override;
    const char* time_text(PackedTime time) override;
    const char* long_text(int32_t value) override;
    int16_t texts_equal(const char* a, const char* b) override;
    void finish_letter_text(char* text, int16_t capacity) override;
    void* obtain_memory(uint32_t size) override;
    void release_memory(void* block) override;
    TextFileHandle open_text_file(const char* name, const char* mode) override;
    void close_text_file(TextFileHandle file) override;
    int16_t seek_text_file(TextFileHandle file, int32_t offset, int16_t origin) override;
    int32_t text_file_position(TextFileHandle file) override;
    int32_t read_text_file(TextFileHandle file, void* buffer, uint16_t count) override;
    int16_t write_text_file(TextFileHandle file, const char* text) override;
    int16_t mail_init_work(void* work_area) override;
    int16_t mail_check_addresses(void* work_area, const char* sender, const char* addressee,
                                 int16_t first_word) override;
    int16_t mail_finish_addresses(void* work_area, const char* sender, const char* addressee,
                                  int16_t first_word) override;
    int16_t mail_submit(void* work_area, const void* header, const char* body, int16_t a, int16_t b,
                        int16_t c, int16_t d) override;

  private:
    // Keys and records are shown as the text at their start, at most a user-id field long, so that
    // recording a damaged record never reads past it.
    static constexpr size_t key_text_limit = 30;
    std::string quoted(const char* value, size_t limit = SIZE_MAX);
    std::string handle_id(const void* value);
    std::string routine_name(const void* value);
    void record(std::string name, std::initializer_list<std::string> arguments);

    std::vector<std::string> calls_;
    std::map<const void*, int> handle_numbers_;
    std::map<const void*, std::string> routine_names_;
};

}  // namespace zantok::testing

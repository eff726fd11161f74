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

    // This is the live list, not a snapshot: later calls lengthen it and clear() empties it. Copy
    // it to compare before and after. Reaching for variables() adds no line, as this class does
    // not override it.
    const std::vector<std::string>& calls() const { return calls_; }
    // Only the calls whose operation name is one of names, in order.
    std::vector<std::string> calls_of(std::initializer_list<std::string_view> names) const;
    // Only the lines go; handle numbers and routine names stay. A handle recorded as #1 before is
    // still #1 afterwards, and the next new one does not start again at #1.
    void clear() { calls_.clear(); }
    // Gives a routine a name to record it by.
    void name_routine(const void* routine, std::string name) {
        // A second name for the same address replaces the first. Names are looked up while a call
        // is being recorded, so lines already written keep their text; name a routine before the
        // call that passes it.
        routine_names_[routine] = std::move(name);
    }

    // The line is written before the inner host answers, so it shows neither the result nor
    // whether the open succeeded. The returned handle gets its number only when it is first passed
    // back: open A, then B, then select B, and B is #1.
    PromptFileHandle open_prompt_file(const char* name) override {
        record("open_prompt_file", {quoted(name)});
        return wrapped().open_prompt_file(name);
    }
    void close_prompt_file(PromptFileHandle file) override {
        record("close_prompt_file", {handle_id(file)});
        wrapped().close_prompt_file(file);
    }
    void select_prompt_file(PromptFileHandle file) override {
        record("select_prompt_file", {handle_id(file)});
        wrapped().select_prompt_file(file);
    }
    void restore_prompt_file() override {
        record("restore_prompt_file", {});
        wrapped().restore_prompt_file();
    }
    const char* prompt_text(int16_t entry) override {
        record("prompt_text", {std::to_string(entry)});
        return wrapped().prompt_text(entry);
    }
    char* option_text_copy(int16_t entry) override {
        record("option_text_copy", {std::to_string(entry)});
        return wrapped().option_text_copy(entry);
    }
    // The bounds asked for are recorded, the answer is not: entry 4 with bounds 1 and 9 reads
    // numeric_option(4, 1, 9).
    int16_t numeric_option(int16_t entry, int16_t lo, int16_t hi) override {
        record("numeric_option", {std::to_string(entry), std::to_string(lo), std::to_string(hi)});
        return wrapped().numeric_option(entry, lo, hi);
    }
    int32_t long_option(int16_t entry, int32_t lo, int32_t hi) override {
        record("long_option", {std::to_string(entry), std::to_string(lo), std::to_string(hi)});
        return wrapped().long_option(entry, lo, hi);
    }
    int16_t yes_no_option(int16_t entry) override {
        record("yes_no_option", {std::to_string(entry)});
        return wrapped().yes_no_option(entry);
    }
    void clear_output() override {
        record("clear_output", {});
        wrapped().clear_output();
    }
    void format_prompt(int16_t entry, std::initializer_list<const char*> texts) override {
        std::string arguments = "{";
        // The string starts as a lone brace, so a size above 1 means a text is already in and a
        // comma is due. Even an empty text adds its two quotes, so the test holds for it too.
        // Entry 5 with the texts a and null gives format_prompt(5, {"a", null}); no texts give {}.
        for (const char* t : texts) arguments += (arguments.size() > 1 ? ", " : "") + quoted(t);
        record("format_prompt", {std::to_string(entry), arguments + "}"});
        wrapped().format_prompt(entry, texts);
    }
    void send_output(int16_t channel) override {
        record("send_output", {std::to_string(channel)});
        wrapped().send_output(channel);
    }
    void inject_output() override {
        record("inject_output", {});
        wrapped().inject_output();
    }
    DatabaseHandle open_database(const char* name, int16_t record_length, int16_t unused1,
                                 int16_t unused2) override {
        record("open_database", {quoted(name), std::to_string(record_length),
                                 std::to_string(unused1), std::to_string(unused2)});
        return wrapped().open_database(name, record_length, unused1, unused2);
    }
    void close_database(DatabaseHandle database) override {
        record("close_database", {handle_id(database)});
        wrapped().close_database(database);
    }
    void select_database(DatabaseHandle database) override {
        record("select_database", {handle_id(database)});
        wrapped().select_database(database);
    }
    void restore_database() override {
        record("restore_database", {});
        wrapped().restore_database();
    }
    int16_t read_record(void* buffer, const void* key, int16_t key_number, int16_t operation,
                        int16_t lock) override {
        // The key is left unread for read_first, which shows "-" in its place, so the caller may
        // pass anything there. The lock argument is not recorded: two reads that differ only in it
        // give the same line. The key comes last in the line, after key number and operation.
        record("read_record",
               {std::to_string(key_number), std::to_string(operation),
                operation == read_first ? std::string("-")
                                        : quoted(static_cast<const char*>(key), key_text_limit)});
        return wrapped().read_record(buffer, key, key_number, operation, lock);
    }
    int16_t insert_record(const void* record_data) override {
        // Only the text at the record's start is shown, so two records that differ after the first
        // 30 bytes, or after an earlier zero byte, give the same line.
        record("insert_record", {quoted(static_cast<const char*>(record_data), key_text_limit)});
        return wrapped().insert_record(record_data);
    }
    int16_t delete_record() override {
        record("delete_record", {});
        return wrapped().delete_record();
    }
    const char* module_name_from_file(const char* name) override {
        record("module_name_from_file", {quoted(name)});
        return wrapped().module_name_from_file(name);
    }
    int16_t register_module(ModuleRecord* record_data) override {
        // Reads the record before handing it on, so record_data must not be null, and display_name
        // must end in a zero byte because no limit is given.
        record("register_module", {quoted(record_data->display_name)});
        return wrapped().register_module(record_data);
    }
    HostRoutine host_slot3_routine() override {
        record("host_slot3_routine", {});
        return wrapped().host_slot3_routine();
    }
    void register_text_variable(const char* name, TextRoutine routine) override {
        // The routine's address, as a const void*, is the key to the name given through
        // name_routine; without one the line says just "routine", and two unnamed routines look
        // the same.
        record("register_text_variable",
               {quoted(name), routine_name(reinterpret_cast<const void*>(routine))});
        wrapped().register_text_variable(name, routine);
    }
    void schedule_routine(int16_t seconds, Routine routine) override {
        record("schedule_routine",
               {std::to_string(seconds), routine_name(reinterpret_cast<const void*>(routine))});
        wrapped().schedule_routine(seconds, routine);
    }
    void audit_entry(const char* summary, const char* detail) override {
        record("audit_entry", {quoted(summary), quoted(detail)});
        wrapped().audit_entry(summary, detail);
    }
    uint8_t* account_of_channel(int16_t channel) override {
        record("account_of_channel", {std::to_string(channel)});
        return wrapped().account_of_channel(channel);
    }
    const uint8_t* resolve_host_address(uint32_t address) override {
        // The address appears in decimal: 0x10 is recorded as 16.
        record("resolve_host_address", {std::to_string(address)});
        return wrapped().resolve_host_address(address);
    }
    int16_t current_user_has_key(const char* key) override {
        record("current_user_has_key", {quoted(key)});
        return wrapped().current_user_has_key(key);
    }
    int16_t user_has_key(const uint8_t* account, const char* key) override {
        // The account is shown by the text at its start, up to the limit, while the inner host
        // gets the whole account.
        record("user_has_key",
               {quoted(reinterpret_cast<const char*>(account), key_text_limit), quoted(key)});
        return wrapped().user_has_key(account, key);
    }
    int16_t channel_accepts_injection(uint16_t status) override {
        record("channel_accepts_injection", {std::to_string(status)});
        return wrapped().channel_accepts_injection(status);
    }
    // Asking for the date or time leaves a line as well, so it counts when whole sequences are
    // compared; calls_of can leave such lines out.
    PackedDate today() override {
        record("today", {});
        return wrapped().today();
    }
    PackedTime now() override {
        record("now", {});
        return wrapped().now();
    }
    const char* date_text(PackedDate date) override {
        // Shows the packed number itself, not a readable date, so an expected line must hold the
        // same packed value.
        record("date_text", {std::to_string(date)});
        return wrapped().date_text(date);
    }
    const char* time_text(PackedTime time) override {
        record("time_text", {std::to_string(time)});
        return wrapped().time_text(time);
    }
    const char* long_text(int32_t value) override {
        record("long_text", {std::to_string(value)});
        return wrapped().long_text(value);
    }
    int16_t texts_equal(const char* a, const char* b) override {
        record("texts_equal", {quoted(a), quoted(b)});
        return wrapped().texts_equal(a, b);
    }
    void finish_letter_text(char* text, int16_t capacity) override {
        // Recorded first, so the line shows the text as it was before the inner host worked on it.
        // The capacity does not limit the quoting: the text must already be terminated.
        record("finish_letter_text", {quoted(text), std::to_string(capacity)});
        wrapped().finish_letter_text(text, capacity);
    }
    void* obtain_memory(uint32_t size) override {
        record("obtain_memory", {std::to_string(size)});
        return wrapped().obtain_memory(size);
    }
    void release_memory(void* block) override {
        // An address would differ from run to run and spoil comparisons, hence the fixed word. It
        // also means that releases of different blocks cannot be told apart.
        record("release_memory", {"buf"});
        wrapped().release_memory(block);
    }
    TextFileHandle open_text_file(const char* name, const char* mode) override {
        record("open_text_file", {quoted(name), quoted(mode)});
        return wrapped().open_text_file(name, mode);
    }
    void close_text_file(TextFileHandle file) override {
        record("close_text_file", {handle_id(file)});
        wrapped().close_text_file(file);
    }
    int16_t seek_text_file(TextFileHandle file, int32_t offset, int16_t origin) override {
        record("seek_text_file", {handle_id(file), std::to_string(offset), std::to_string(origin)});
        return wrapped().seek_text_file(file, offset, origin);
    }
    int32_t text_file_position(TextFileHandle file) override {
        record("text_file_position", {handle_id(file)});
        return wrapped().text_file_position(file);
    }
    int32_t read_text_file(TextFileHandle file, void* buffer, uint16_t count) override {
        // The count is the number of bytes asked for, not the number read, and the buffer has not
        // been filled yet.
        record("read_text_file", {handle_id(file), "buf", std::to_string(count)});
        return wrapped().read_text_file(file, buffer, count);
    }
    int16_t write_text_file(TextFileHandle file, const char* text) override {
        record("write_text_file", {handle_id(file), quoted(text)});
        return wrapped().write_text_file(file, text);
    }
    int16_t mail_init_work(void* work_area) override {
        record("mail_init_work", {"buf"});
        return wrapped().mail_init_work(work_area);
    }
    int16_t mail_check_addresses(void* work_area, const char* sender, const char* addressee,
                                 int16_t first_word) override {
        record("mail_check_addresses",
               {"buf", quoted(sender), quoted(addressee), std::to_string(first_word)});
        return wrapped().mail_check_addresses(work_area, sender, addressee, first_word);
    }
    int16_t mail_finish_addresses(void* work_area, const char* sender, const char* addressee,
                                  int16_t first_word) override {
        record("mail_finish_addresses",
               {"buf", quoted(sender), quoted(addressee), std::to_string(first_word)});
        return wrapped().mail_finish_addresses(work_area, sender, addressee, first_word);
    }
    int16_t mail_submit(void* work_area, const void* header, const char* body, int16_t a, int16_t b,
                        int16_t c, int16_t d) override {
        // The header is shown only as "buf", so a change in its contents does not show in the
        // line; the body is quoted in full and must be terminated.
        record("mail_submit", {"buf", "buf", quoted(body), std::to_string(a), std::to_string(b),
                               std::to_string(c), std::to_string(d)});
        return wrapped().mail_submit(work_area, header, body, a, b, c, d);
    }

  private:
    // Keys and records are shown as the text at their start, at most a user-id field long, so that
    // recording a damaged record never reads past it.
    static constexpr size_t key_text_limit = 30;
    // Stops at the zero byte or at limit, whichever comes first: with limit 30, an unterminated
    // 40-byte field gives 30 characters. A null pointer gives null without quotes, distinct from
    // the text "null". Quotes inside the text are not escaped.
    std::string quoted(const char* value, size_t limit = SIZE_MAX);
    // A handle not seen before gets the count of known handles plus one, so the third is #3. Null
    // gives null and uses up no number.
    std::string handle_id(const void* value);
    std::string routine_name(const void* value);
    // Joins the finished arguments with commas: seek_text_file with #1, 0 and 2 becomes
    // seek_text_file(#1, 0, 2), and an empty list gives now(). The name must hold no parenthesis,
    // as calls_of takes everything before the first one as the name.
    void record(std::string name, std::initializer_list<std::string> arguments);

    std::vector<std::string> calls_;
    // One numbering serves prompt files, databases and text files. Entries stay after a close, so
    // a later handle at the same address gets the old number; erasing one would let size plus one
    // repeat a number still in use.
    std::map<const void*, int> handle_numbers_;
    std::map<const void*, std::string> routine_names_;
};

}  // namespace zantok::testing

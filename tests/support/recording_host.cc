// A HostServices in front of a real host that records each call, in order, before handing it on.
#include "tests/support/recording_host.h"

#include <algorithm>
#include <cstring>

namespace zantok::testing {

std::vector<std::string> RecordingHost::calls_of(
    std::initializer_list<std::string_view> names) const {
    std::vector<std::string> kept;
    for (const std::string& call : calls_) {
        std::string_view name = std::string_view(call).substr(0, call.find('('));
        if (std::find(names.begin(), names.end(), name) != names.end())
            kept.push_back(call);
    }
    return kept;
}

std::string RecordingHost::quoted(const char* value, size_t limit) {
    if (value == nullptr)
        return "null";
    // Appended piece by piece: GCC 12 at -O2 and up takes `"literal" + std::string&&` for an
    // overlapping copy (-Wrestrict) and refuses the build.
    std::string text = "\"";
    text.append(value, strnlen(value, limit));
    text += '"';
    return text;
}

std::string RecordingHost::handle_id(const void* value) {
    if (value == nullptr)
        return "null";
    auto found = handle_numbers_.find(value);
    if (found == handle_numbers_.end())
        found = handle_numbers_.emplace(value, static_cast<int>(handle_numbers_.size()) + 1).first;
    std::string text = "#";
    text += std::to_string(found->second);
    return text;
}

std::string RecordingHost::routine_name(const void* value) {
    if (value == nullptr)
        return "null";
    auto found = routine_names_.find(value);
    return found == routine_names_.end() ? "routine" : found->second;
}

void RecordingHost::record(std::string name, std::initializer_list<std::string> arguments) {
    std::string call = std::move(name) + "(";
    bool first = true;
    for (const std::string& argument : arguments) {
        if (!first)
            call += ", ";
        call += argument;
        first = false;
    }
    calls_.push_back(call + ")");
}

PromptFileHandle RecordingHost::open_prompt_file(const char* name) {
    record("open_prompt_file", {quoted(name)});
    return wrapped().open_prompt_file(name);
}

void RecordingHost::close_prompt_file(PromptFileHandle file) {
    record("close_prompt_file", {handle_id(file)});
    wrapped().close_prompt_file(file);
}

void RecordingHost::select_prompt_file(PromptFileHandle file) {
    record("select_prompt_file", {handle_id(file)});
    wrapped().select_prompt_file(file);
}

void RecordingHost::restore_prompt_file() {
    record("restore_prompt_file", {});
    wrapped().restore_prompt_file();
}

const char* RecordingHost::prompt_text(int16_t entry) {
    record("prompt_text", {std::to_string(entry)});
    return wrapped().prompt_text(entry);
}

char* RecordingHost::option_text_copy(int16_t entry) {
    record("option_text_copy", {std::to_string(entry)});
    return wrapped().option_text_copy(entry);
}

int16_t RecordingHost::numeric_option(int16_t entry, int16_t lo, int16_t hi) {
    record("numeric_option", {std::to_string(entry), std::to_string(lo), std::to_string(hi)});
    return wrapped().numeric_option(entry, lo, hi);
}

int32_t RecordingHost::long_option(int16_t entry, int32_t lo, int32_t hi) {
    record("long_option", {std::to_string(entry), std::to_string(lo), std::to_string(hi)});
    return wrapped().long_option(entry, lo, hi);
}

int16_t RecordingHost::yes_no_option(int16_t entry) {
    record("yes_no_option", {std::to_string(entry)});
    return wrapped().yes_no_option(entry);
}

void RecordingHost::clear_output() {
    record("clear_output", {});
    wrapped().clear_output();
}

void RecordingHost::format_prompt(int16_t entry, std::initializer_list<const char*> texts) {
    std::string arguments = "{";
    for (const char* t : texts) arguments += (arguments.size() > 1 ? ", " : "") + quoted(t);
    record("format_prompt", {std::to_string(entry), arguments + "}"});
    wrapped().format_prompt(entry, texts);
}

void RecordingHost::send_output(int16_t channel) {
    record("send_output", {std::to_string(channel)});
    wrapped().send_output(channel);
}

void RecordingHost::inject_output() {
    record("inject_output", {});
    wrapped().inject_output();
}

DatabaseHandle RecordingHost::open_database(const char* name, int16_t record_length,
                                            int16_t unused1, int16_t unused2) {
    record("open_database", {quoted(name), std::to_string(record_length), std::to_string(unused1),
                             std::to_string(unused2)});
    return wrapped().open_database(name, record_length, unused1, unused2);
}

void RecordingHost::close_database(DatabaseHandle database) {
    record("close_database", {handle_id(database)});
    wrapped().close_database(database);
}

void RecordingHost::select_database(DatabaseHandle database) {
    record("select_database", {handle_id(database)});
    wrapped().select_database(database);
}

void RecordingHost::restore_database() {
    record("restore_database", {});
    wrapped().restore_database();
}

int16_t RecordingHost::read_record(void* buffer, const void* key, int16_t key_number,
                                   int16_t operation, int16_t lock) {
    record("read_record",
           {std::to_string(key_number), std::to_string(operation),
            operation == read_first ? std::string("-")
                                    : quoted(static_cast<const char*>(key), key_text_limit)});
    return wrapped().read_record(buffer, key, key_number, operation, lock);
}

int16_t RecordingHost::insert_record(const void* record_data) {
    record("insert_record", {quoted(static_cast<const char*>(record_data), key_text_limit)});
    return wrapped().insert_record(record_data);
}

int16_t RecordingHost::delete_record() {
    record("delete_record", {});
    return wrapped().delete_record();
}

const char* RecordingHost::module_name_from_file(const char* name) {
    record("module_name_from_file", {quoted(name)});
    return wrapped().module_name_from_file(name);
}

int16_t RecordingHost::register_module(ModuleRecord* record_data) {
    record("register_module", {quoted(record_data->display_name)});
    return wrapped().register_module(record_data);
}

HostRoutine RecordingHost::host_slot3_routine() {
    record("host_slot3_routine", {});
    return wrapped().host_slot3_routine();
}

void RecordingHost::register_text_variable(const char* name, TextRoutine routine) {
    record("register_text_variable",
           {quoted(name), routine_name(reinterpret_cast<const void*>(routine))});
    wrapped().register_text_variable(name, routine);
}

void RecordingHost::schedule_routine(int16_t seconds, Routine routine) {
    record("schedule_routine",
           {std::to_string(seconds), routine_name(reinterpret_cast<const void*>(routine))});
    wrapped().schedule_routine(seconds, routine);
}

void RecordingHost::audit_entry(const char* summary, const char* detail) {
    record("audit_entry", {quoted(summary), quoted(detail)});
    wrapped().audit_entry(summary, detail);
}

uint8_t* RecordingHost::account_of_channel(int16_t channel) {
    record("account_of_channel", {std::to_string(channel)});
    return wrapped().account_of_channel(channel);
}

const uint8_t* RecordingHost::resolve_host_address(uint32_t address) {
    record("resolve_host_address", {std::to_string(address)});
    return wrapped().resolve_host_address(address);
}

int16_t RecordingHost::current_user_has_key(const char* key) {
    record("current_user_has_key", {quoted(key)});
    return wrapped().current_user_has_key(key);
}

int16_t RecordingHost::user_has_key(const uint8_t* account, const char* key) {
    record("user_has_key",
           {quoted(reinterpret_cast<const char*>(account), key_text_limit), quoted(key)});
    return wrapped().user_has_key(account, key);
}

int16_t RecordingHost::channel_accepts_injection(uint16_t status) {
    record("channel_accepts_injection", {std::to_string(status)});
    return wrapped().channel_accepts_injection(status);
}

PackedDate RecordingHost::today() {
    record("today", {});
    return wrapped().today();
}

PackedTime RecordingHost::now() {
    record("now", {});
    return wrapped().now();
}

const char* RecordingHost::date_text(PackedDate date) {
    record("date_text", {std::to_string(date)});
    return wrapped().date_text(date);
}

const char* RecordingHost::time_text(PackedTime time) {
    record("time_text", {std::to_string(time)});
    return wrapped().time_text(time);
}

const char* RecordingHost::long_text(int32_t value) {
    record("long_text", {std::to_string(value)});
    return wrapped().long_text(value);
}

int16_t RecordingHost::texts_equal(const char* a, const char* b) {
    record("texts_equal", {quoted(a), quoted(b)});
    return wrapped().texts_equal(a, b);
}

void RecordingHost::finish_letter_text(char* text, int16_t capacity) {
    record("finish_letter_text", {quoted(text), std::to_string(capacity)});
    wrapped().finish_letter_text(text, capacity);
}

void* RecordingHost::obtain_memory(uint32_t size) {
    record("obtain_memory", {std::to_string(size)});
    return wrapped().obtain_memory(size);
}

void RecordingHost::release_memory(void* block) {
    record("release_memory", {"buf"});
    wrapped().release_memory(block);
}

TextFileHandle RecordingHost::open_text_file(const char* name, const char* mode) {
    record("open_text_file", {quoted(name), quoted(mode)});
    return wrapped().open_text_file(name, mode);
}

void RecordingHost::close_text_file(TextFileHandle file) {
    record("close_text_file", {handle_id(file)});
    wrapped().close_text_file(file);
}

int16_t RecordingHost::seek_text_file(TextFileHandle file, int32_t offset, int16_t origin) {
    record("seek_text_file", {handle_id(file), std::to_string(offset), std::to_string(origin)});
    return wrapped().seek_text_file(file, offset, origin);
}

int32_t RecordingHost::text_file_position(TextFileHandle file) {
    record("text_file_position", {handle_id(file)});
    return wrapped().text_file_position(file);
}

int32_t RecordingHost::read_text_file(TextFileHandle file, void* buffer, uint16_t count) {
    record("read_text_file", {handle_id(file), "buf", std::to_string(count)});
    return wrapped().read_text_file(file, buffer, count);
}

int16_t RecordingHost::write_text_file(TextFileHandle file, const char* text) {
    record("write_text_file", {handle_id(file), quoted(text)});
    return wrapped().write_text_file(file, text);
}

int16_t RecordingHost::mail_init_work(void* work_area) {
    record("mail_init_work", {"buf"});
    return wrapped().mail_init_work(work_area);
}

int16_t RecordingHost::mail_check_addresses(void* work_area, const char* sender,
                                            const char* addressee, int16_t first_word) {
    record("mail_check_addresses",
           {"buf", quoted(sender), quoted(addressee), std::to_string(first_word)});
    return wrapped().mail_check_addresses(work_area, sender, addressee, first_word);
}

int16_t RecordingHost::mail_finish_addresses(void* work_area, const char* sender,
                                             const char* addressee, int16_t first_word) {
    record("mail_finish_addresses",
           {"buf", quoted(sender), quoted(addressee), std::to_string(first_word)});
    return wrapped().mail_finish_addresses(work_area, sender, addressee, first_word);
}

int16_t RecordingHost::mail_submit(void* work_area, const void* header, const char* body, int16_t a,
                                   int16_t b, int16_t c, int16_t d) {
    record("mail_submit", {"buf", "buf", quoted(body), std::to_string(a), std::to_string(b),
                           std::to_string(c), std::to_string(d)});
    return wrapped().mail_submit(work_area, header, body, a, b, c, d);
}

}  // namespace zantok::testing

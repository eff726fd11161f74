// The embedded host: a real implementation of every HostServices operation, on a BBS directory.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/host_services.h"
#include "runtime/host_error.h"
#include "runtime/runtime_observer.h"

namespace zantok {

class PromptCatalogue;
class HostClock;
class AuditTrail;
class ModuleRegistry;
class KeyedStore;
class MailStore;
class TextFiles;
class Channels;

struct RuntimeOptions {
    std::filesystem::path directory{};  // the host's working directory: the BBS
    std::optional<std::string> date{};  // YYYY-MM-DD in place of the system clock's date
    std::optional<std::string> time{};  // HH:MM:SS in place of the system clock's time
    std::string sysop_name = "Sysop";   // the one sender the mail service accepts
    int16_t charge_rate = 10;           // credits per minute
    // How long a keyed file or the mail store is waited for while another process holds it
    // locked; after that the operation fails and says so.
    std::chrono::milliseconds busy_timeout{5000};
    // The SQLite VFS the keyed files and the mail store are opened through (files ATTACHed to
    // the connection use its VFS too); empty for SQLite's default, which the commands use. The
    // tests name one that fails chosen writes.
    std::string sqlite_vfs{};
    // A preview: the night runs on the BBS itself and is rolled back, and nothing reaches its
    // files. A keyed file or mail store that does not exist is not created (an empty private
    // one stands in for it), and appends to text files and to the audit trail are held back.
    bool preview = false;
};

// Binds the HostServices that zantok_host() hands the module (the runtime, or a wrapper of it).
void bind_module_host(HostServices* services);

class Runtime final : public HostServices {
  public:
    // Settles what earlier nights left before anything is appended, outside a preview
    // (runtime/earlier_nights.h); a HostError says what cannot be settled.
    explicit Runtime(RuntimeOptions options);
    ~Runtime() override;
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    const RuntimeOptions& options() const { return options_; }
    const std::filesystem::path& directory() const { return options_.directory; }

    PromptCatalogue& prompts() { return *prompts_; }
    HostClock& clock() { return *clock_; }
    AuditTrail& audit() { return *audit_; }
    ModuleRegistry& registry() { return *registry_; }
    KeyedStore& store() { return *store_; }
    MailStore& mail() { return *mail_; }
    TextFiles& text_files() { return *text_files_; }
    Channels& channels() { return *channels_; }

    // The observer that watches host calls (null for none); the caller keeps it alive.
    void set_observer(RuntimeObserver* observer) { observer_ = observer; }
    RuntimeObserver* observer() const { return observer_; }

    // Binds module_host (this runtime when null; a wrapper of it, such as a recording host) as
    // the HostServices the module calls, and calls the module's entry. A HostError raised during
    // start-up stops the module and is passed on.
    void start_module(Routine entry, HostServices* module_host = nullptr);
    // Calls slot 9 of the registered ModuleRecord.
    void shutdown_module();
    bool module_running() const { return module_running_; }
    // Runs one routine of the module; refused once the module has stopped. A HostError raised
    // inside it stops the module and is passed on.
    template <typename Call>
    auto run_module_routine(Call call) -> decltype(call()) {
        if (!module_running_)
            throw HostError("the module has stopped; none of its routines runs");
        try {
            return call();
        } catch (...) {
            module_running_ = false;
            throw;
        }
    }

    HostVariables& variables() override { return variables_; }

    // Prompt files.
    PromptFileHandle open_prompt_file(const char* name) override;
    void close_prompt_file(PromptFileHandle file) override;
    void select_prompt_file(PromptFileHandle file) override;
    void restore_prompt_file() override;
    const char* prompt_text(int16_t entry) override;
    char* option_text_copy(int16_t entry) override;
    int16_t numeric_option(int16_t entry, int16_t lo, int16_t hi) override;
    int32_t long_option(int16_t entry, int32_t lo, int32_t hi) override;
    int16_t yes_no_option(int16_t entry) override;

    // Output.
    void clear_output() override;
    void format_prompt(int16_t entry, std::initializer_list<const char*> texts) override;
    void send_output(int16_t channel) override;
    void inject_output() override;

    // Keyed record files.
    DatabaseHandle open_database(const char* name, int16_t record_length, int16_t unused1,
                                 int16_t unused2) override;
    void close_database(DatabaseHandle database) override;
    void select_database(DatabaseHandle database) override;
    void restore_database() override;
    int16_t read_record(void* buffer, const void* key, int16_t key_number, int16_t operation,
                        int16_t lock) override;
    int16_t insert_record(const void* record) override;
    int16_t delete_record() override;

    // Registration, time and audit.
    const char* module_name_from_file(const char* name) override;
    int16_t register_module(ModuleRecord* record) override;
    HostRoutine host_slot3_routine() override;
    void register_text_variable(const char* name, TextRoutine routine) override;
    void schedule_routine(int16_t seconds, Routine routine) override;
    void audit_entry(const char* summary, const char* detail) override;

    // Channels and keys.
    uint8_t* account_of_channel(int16_t channel) override;
    const uint8_t* resolve_host_address(uint32_t address) override;
    int16_t current_user_has_key(const char* key) override;
    int16_t user_has_key(const uint8_t* account, const char* key) override;
    int16_t channel_accepts_injection(uint16_t status) override;

    // Dates and texts.
    PackedDate today() override;
    PackedTime now() override;
    const char* date_text(PackedDate date) override;
    const char* time_text(PackedTime time) override;
    const char* long_text(int32_t value) override;
    int16_t texts_equal(const char* a, const char* b) override;
    void finish_letter_text(char* text, int16_t capacity) override;

    // Memory and text files.
    void* obtain_memory(uint32_t size) override;
    void release_memory(void* block) override;
    TextFileHandle open_text_file(const char* name, const char* mode) override;
    void close_text_file(TextFileHandle file) override;
    int16_t seek_text_file(TextFileHandle file, int32_t offset, int16_t origin) override;
    int32_t text_file_position(TextFileHandle file) override;
    int32_t read_text_file(TextFileHandle file, void* buffer, uint16_t count) override;
    int16_t write_text_file(TextFileHandle file, const char* text) override;

    // The GALME mail service.
    int16_t mail_init_work(void* work_area) override;
    int16_t mail_check_addresses(void* work_area, const char* sender, const char* addressee,
                                 int16_t first_word) override;
    int16_t mail_finish_addresses(void* work_area, const char* sender, const char* addressee,
                                  int16_t first_word) override;
    int16_t mail_submit(void* work_area, const void* header, const char* body, int16_t a, int16_t b,
                        int16_t c, int16_t d) override;

  private:
    RuntimeOptions options_;
    HostVariables variables_;
    RuntimeObserver* observer_ = nullptr;
    bool module_running_ = false;
    // Blocks handed out by obtain_memory; the host frees what the module never releases.
    std::map<void*, std::unique_ptr<uint8_t[]>> memory_blocks_;

    std::unique_ptr<HostClock> clock_;
    std::unique_ptr<AuditTrail> audit_;
    std::unique_ptr<PromptCatalogue> prompts_;
    std::unique_ptr<ModuleRegistry> registry_;
    std::unique_ptr<KeyedStore> store_;
    std::unique_ptr<MailStore> mail_;
    std::unique_ptr<TextFiles> text_files_;
    std::unique_ptr<Channels> channels_;
};

}  // namespace zantok

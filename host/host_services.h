// HostServices: every host operation and variable the module may use. The module's only door.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "host/module_record.h"
#include "host/record_layout.h"

namespace zantok {

// Opaque handles; the host defines what they point at. Null means "nothing open".
struct HostPromptFile;
struct HostDatabase;
struct HostTextFile;
using PromptFileHandle = HostPromptFile*;
using DatabaseHandle = HostDatabase*;
using TextFileHandle = HostTextFile*;

// Keyed-read operations of read_record.
constexpr int16_t read_equal = 5;
constexpr int16_t read_first_greater = 8;
constexpr int16_t read_first = 12;

// Seek origins of seek_text_file.
constexpr int16_t seek_from_start = 0;
constexpr int16_t seek_from_end = 2;

// The host's variables. The host owns them; the module reads them and writes the examined_*.
struct HostVariables {
    int16_t channel_count = 0;                   // channels are numbered from 0
    int16_t current_channel = 0;                 // the user a logon, logoff or variable call is for
    int16_t examined_channel = 0;                // where inject_output delivers
    uint8_t* examined_account = nullptr;         // account record of examined_channel
    uint8_t* examined_channel_record = nullptr;  // ChannelRecord of examined_channel
    uint8_t* channel_records = nullptr;          // channel_count records of 41 bytes each
    DatabaseHandle account_database = nullptr;   // the host's account database
    int16_t charge_rate = 0;                     // credits one minute costs
    uint8_t* injection_status = nullptr;         // one byte for channel_accepts_injection
};

class HostServices {
  public:
    virtual ~HostServices() = default;

    virtual HostVariables& variables() = 0;

    // --- Prompt files -------------------------------------------------------------------------
    // Opens a prompt file and makes it current. The handle lives until close_prompt_file.
    virtual PromptFileHandle open_prompt_file(const char* name) = 0;
    // Closes a prompt file opened with open_prompt_file.
    virtual void close_prompt_file(PromptFileHandle file) = 0;
    // Makes a file current; each select is undone by exactly one restore_prompt_file.
    virtual void select_prompt_file(PromptFileHandle file) = 0;
    // Makes the file current before the matching select current again.
    virtual void restore_prompt_file() = 0;
    // Entry n of the current file as text; valid until the next call of prompt_text.
    virtual const char* prompt_text(int16_t entry) = 0;
    // Entry n as text that lives as long as the module; the module never releases it.
    virtual char* option_text_copy(int16_t entry) = 0;
    // Entry n as a 16-bit number within lo..hi.
    virtual int16_t numeric_option(int16_t entry, int16_t lo, int16_t hi) = 0;
    // Entry n as a 32-bit number within lo..hi.
    virtual int32_t long_option(int16_t entry, int32_t lo, int32_t hi) = 0;
    // Entry n as yes (1) or no (0).
    virtual int16_t yes_no_option(int16_t entry) = 0;

    // --- Output to channels ---------------------------------------------------------------------
    // Empties the output buffer.
    virtual void clear_output() = 0;
    // Appends entry n of the current prompt file to the output buffer, its %s filled from texts.
    virtual void format_prompt(int16_t entry, std::initializer_list<const char*> texts) = 0;
    // Delivers the output buffer to a channel's user.
    virtual void send_output(int16_t channel) = 0;
    // Delivers the output buffer to examined_channel, interrupting what the user sees.
    virtual void inject_output() = 0;

    // --- Keyed record files ---------------------------------------------------------------------
    // Opens (or creates) a keyed record file of fixed-length records; lives until close_database.
    virtual DatabaseHandle open_database(const char* name, int16_t record_length, int16_t unused1,
                                         int16_t unused2) = 0;
    // Closes a keyed record file.
    virtual void close_database(DatabaseHandle database) = 0;
    // Makes a file current; each select is undone by exactly one restore_database.
    virtual void select_database(DatabaseHandle database) = 0;
    // Makes the file current before the matching select current again.
    virtual void restore_database() = 0;
    // Reads a record of the current file into buffer: operation read_equal, read_first_greater or
    // read_first, by key number 0 taken from key's text. Non-zero when a record was read; when
    // nothing is read the buffer is left as it was.
    virtual int16_t read_record(void* buffer, const void* key, int16_t key_number,
                                int16_t operation, int16_t lock) = 0;
    // Adds a record to the current file; a duplicate key is refused. Non-zero when added.
    virtual int16_t insert_record(const void* record) = 0;
    // Removes the record the current file read last. Non-zero when removed.
    virtual int16_t delete_record() = 0;

    // --- Registration, time and audit -----------------------------------------------------------
    // The value of Name: in a module-description file; valid until the next call.
    virtual const char* module_name_from_file(const char* name) = 0;
    // Takes the module's record (which must outlive the module) and returns its module number.
    virtual int16_t register_module(ModuleRecord* record) = 0;
    // A routine of the host's own, for slot 3 of the ModuleRecord (zantok_host_slot3_routine).
    virtual HostRoutine host_slot3_routine() = 0;
    // Registers a text variable: the host fills {name} in its texts with the routine's text.
    virtual void register_text_variable(const char* name, TextRoutine routine) = 0;
    // Calls routine once, seconds after now on the host clock.
    virtual void schedule_routine(int16_t seconds, Routine routine) = 0;
    // Writes one entry to the operator's audit trail.
    virtual void audit_entry(const char* summary, const char* detail) = 0;

    // --- Channels and keys ----------------------------------------------------------------------
    // The in-memory account record of a channel's user (account layout).
    virtual uint8_t* account_of_channel(int16_t channel) = 0;
    // The in-memory record that a 32-bit host address (a ChannelRecord's channel_class) names.
    virtual const uint8_t* resolve_host_address(uint32_t address) = 0;
    // Non-zero when the user on current_channel holds key (own keys or the class's).
    virtual int16_t current_user_has_key(const char* key) = 0;
    // Non-zero when the user of an account record holds key (own keys or the class's).
    virtual int16_t user_has_key(const uint8_t* account, const char* key) = 0;
    // Non-zero when the channel described by the injection-status byte may be interrupted.
    virtual int16_t channel_accepts_injection(uint16_t status) = 0;

    // --- Dates and texts ------------------------------------------------------------------------
    // Today's date on the host clock.
    virtual PackedDate today() = 0;
    // The time of day on the host clock.
    virtual PackedTime now() = 0;
    // The host's text of a date; valid until the next call.
    virtual const char* date_text(PackedDate date) = 0;
    // The host's text of a time; valid until the next call.
    virtual const char* time_text(PackedTime time) = 0;
    // A number as decimal text; valid until the next call.
    virtual const char* long_text(int32_t value) = 0;
    // 1 when the two texts are the same by the host's rule (ASCII case-insensitive), else 0.
    virtual int16_t texts_equal(const char* a, const char* b) = 0;
    // Lets the host tidy a letter text in place after a file's text was put into it.
    virtual void finish_letter_text(char* text, int16_t capacity) = 0;

    // --- Memory and text files ------------------------------------------------------------------
    // A block of size bytes; the caller releases it with release_memory.
    virtual void* obtain_memory(uint32_t size) = 0;
    // Releases a block from obtain_memory.
    virtual void release_memory(void* block) = 0;
    // Opens a text file of the host's working directory ("rt" or "at"); null when it cannot.
    virtual TextFileHandle open_text_file(const char* name, const char* mode) = 0;
    // Closes a text file. The handle is spent: the host may give the same one to a later open.
    virtual void close_text_file(TextFileHandle file) = 0;
    // Moves the position of a text file; 0 on success.
    virtual int16_t seek_text_file(TextFileHandle file, int32_t offset, int16_t origin) = 0;
    // The position of a text file, in bytes from its start.
    virtual int32_t text_file_position(TextFileHandle file) = 0;
    // Reads up to count bytes (text mode: CR LF becomes LF); the number of bytes delivered.
    virtual int32_t read_text_file(TextFileHandle file, void* buffer, uint16_t count) = 0;
    // Appends a text to a file opened for appending; 0 on success.
    virtual int16_t write_text_file(TextFileHandle file, const char* text) = 0;

    // --- The GALME mail service -----------------------------------------------------------------
    // Prepares the 518-byte work area for one letter.
    virtual int16_t mail_init_work(void* work_area) = 0;
    // 1 when the sender may write and the addressee exists.
    virtual int16_t mail_check_addresses(void* work_area, const char* sender, const char* addressee,
                                         int16_t first_word) = 0;
    // Ends the address phase, whatever the check returned.
    virtual int16_t mail_finish_addresses(void* work_area, const char* sender,
                                          const char* addressee, int16_t first_word) = 0;
    // Stores the letter: the 670-byte header and the body text.
    virtual int16_t mail_submit(void* work_area, const void* header, const char* body, int16_t a,
                                int16_t b, int16_t c, int16_t d) = 0;
};

}  // namespace zantok

// The host's own export through which its module reaches it (the host binds it before it calls
// the module's entry).
extern "C" __attribute__((visibility("default"))) zantok::HostServices* zantok_host();
// The host's own routine whose address slot 3 of the ModuleRecord carries from load on.
extern "C" __attribute__((visibility("default"))) void zantok_host_slot3_routine();

namespace zantok {
inline HostServices& host() {
    return *zantok_host();
}
}  // namespace zantok

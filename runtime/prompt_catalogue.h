// The prompt files: ZANTOK.MCV as TOML, entries read by number.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host_services.h"

namespace zantok {

class Runtime;

// A prompt file is a TOML file of the host's working directory whose top-level keys are entry
// numbers: `5 = 100`, `6 = true`, `2 = "NOWARN"`, `17 = """several lines"""`. Whole numbers are
// read by numeric_option and long_option, true and false by yes_no_option, texts by
// option_text_copy and prompt_text. Any other top-level key is refused when the file is opened.
//
// Every read that cannot give the module the value it asks for (no current file, no such entry,
// the wrong type, a number outside the read's bounds) throws one HostError naming the file, its
// line (or that it has none), the entry and what was expected, for instance
//   ZANTOK.MCV line 7: entry 8 is 2000, expected a whole number from 0 to 1000
// so that start-up stops at the failing read instead of running on a guessed value.
// The module's own file cannot fail a read of an entry the module reads: its open checks them.
class PromptCatalogue {
  public:
    explicit PromptCatalogue(Runtime& runtime);
    ~PromptCatalogue();
    PromptCatalogue(const PromptCatalogue&) = delete;
    PromptCatalogue& operator=(const PromptCatalogue&) = delete;

    // Reads and parses a file of the working directory and makes it current. A name that is not
    // is_plain_file_name, a missing file and a file that is not such TOML are HostErrors. The
    // module's own file (module_prompt_file_name) must also give every entry of
    // module_prompt_entries() as the module will read it, or the open is refused naming the
    // first fault, for instance
    //   ZANTOK.MCV: entry 18 is missing; expected a text (the days text of a letter)
    // so that a fault stops the start instead of every night or logon that reads the entry.
    // Each open gives a handle of its own, which lives until close.
    PromptFileHandle open(const std::string& name);
    // Closes an open file; when it is current, no file is current afterwards. Closing a file
    // that was selected and not yet restored (or that a restore would bring back) is refused.
    void close(PromptFileHandle file);
    // Makes an open file current, remembering the current one for restore().
    void select(PromptFileHandle file);
    // Makes the file current before the last select() current again; a HostError when no select
    // is left to undo.
    void restore();
    PromptFileHandle current() const { return current_; }
    // Selections not yet restored.
    size_t selection_depth() const { return selection_.size(); }
    // The name a file was opened by.
    std::string name_of(PromptFileHandle file) const;

    // The module's reads, from the current file. text() stays valid until its next call;
    // lasting_text() as long as the catalogue.
    const char* text(int16_t entry);
    char* lasting_text(int16_t entry);
    int16_t number(int16_t entry, int16_t lo, int16_t hi);
    int32_t long_number(int16_t entry, int32_t lo, int32_t hi);
    int16_t yes_no(int16_t entry);

    // For display: the entry numbers of the current file in order, and an entry's value as text
    // (texts as they stand, numbers in decimal, yes/no as "yes" or "no"); nullopt when there is
    // no such entry or no current file.
    std::vector<int16_t> entries() const;
    std::optional<std::string> entry_text(int16_t entry) const;

  private:
    HostPromptFile& file_of(PromptFileHandle file, const char* operation) const;
    HostPromptFile& current_file(const char* operation) const;

    Runtime& runtime_;
    std::map<HostPromptFile*, std::unique_ptr<HostPromptFile>> files_;
    PromptFileHandle current_ = nullptr;
    std::vector<PromptFileHandle> selection_;
    std::string text_buffer_;
    std::vector<std::unique_ptr<char[]>> lasting_texts_;
};

}  // namespace zantok

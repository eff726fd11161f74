// What the module registered: its ModuleRecord, number and text variables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/module_record.h"

namespace zantok {

class Runtime;

class ModuleRegistry {
  public:
    explicit ModuleRegistry(Runtime& runtime);
    ~ModuleRegistry();
    ModuleRegistry(const ModuleRegistry&) = delete;
    ModuleRegistry& operator=(const ModuleRegistry&) = delete;

    // The value of the Name: line of a module-description file of the working directory (a
    // text file of "Key: value" lines, keys compared without regard to letter case); valid until
    // the next call. A missing file, no Name: line or an empty name is a HostError naming the file.
    const char* module_name_from_file(const std::string& name);

    // Keeps the module's record (the module keeps it alive) and gives it module number 1; a
    // second registration is refused with a HostError.
    int16_t register_module(ModuleRecord* record);
    // The registered record, or null before registration.
    ModuleRecord* module_record() const { return module_record_; }
    // The module's number; 0 before registration.
    int16_t module_number() const { return module_number_; }

    // Keeps a text variable's name and routine, in the order registered. A name used twice, an
    // empty name or a null routine is refused with a HostError.
    void register_text_variable(std::string_view name, TextRoutine routine);
    const std::vector<std::pair<std::string, TextRoutine>>& text_variables() const {
        return text_variables_;
    }
    // The routine of the variable called name (exactly as registered), or null when unknown.
    TextRoutine find_text_variable(std::string_view name) const;

  private:
    Runtime& runtime_;
    std::string module_name_;
    ModuleRecord* module_record_ = nullptr;
    int16_t module_number_ = 0;
    std::vector<std::pair<std::string, TextRoutine>> text_variables_;
};

}  // namespace zantok

// What the module registered: its ModuleRecord, number and text variables.
#pragma once

#include "host/module_record.h"

namespace zantok {

class Runtime;

class ModuleRegistry {
  public:
    explicit ModuleRegistry(Runtime& runtime);
    ~ModuleRegistry();
    ModuleRegistry(const ModuleRegistry&) = delete;
    ModuleRegistry& operator=(const ModuleRegistry&) = delete;
    ModuleRecord* module_record() const { return module_record_; }

  private:
    Runtime& runtime_;
    ModuleRecord* module_record_ = nullptr;
};

}  // namespace zantok

// Text files for the module, confined to the host's working directory.
#pragma once

namespace zantok {

class Runtime;

class TextFiles {
  public:
    explicit TextFiles(Runtime& runtime);
    ~TextFiles();
    TextFiles(const TextFiles&) = delete;
    TextFiles& operator=(const TextFiles&) = delete;

  private:
    Runtime& runtime_;
};

}  // namespace zantok

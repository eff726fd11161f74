// The prompt files: ZANTOK.MCV as TOML, entries read by number.
#pragma once

namespace zantok {

class Runtime;

class PromptCatalogue {
  public:
    explicit PromptCatalogue(Runtime& runtime);
    ~PromptCatalogue();
    PromptCatalogue(const PromptCatalogue&) = delete;
    PromptCatalogue& operator=(const PromptCatalogue&) = delete;

  private:
    Runtime& runtime_;
};

}  // namespace zantok

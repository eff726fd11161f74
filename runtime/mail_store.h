// The GALME mail store: the letters the module submitted.
#pragma once

namespace zantok {

class Runtime;

class MailStore {
  public:
    explicit MailStore(Runtime& runtime);
    ~MailStore();
    MailStore(const MailStore&) = delete;
    MailStore& operator=(const MailStore&) = delete;

  private:
    Runtime& runtime_;
};

}  // namespace zantok

// A password held in memory by the zantok command: its bytes are wiped when it goes.
#pragma once

#include <string.h>

#include <string>

namespace zantok::cli {

// Not copied and not moved, so that no copy of the bytes is left behind unwiped: keep one where
// it is made, or behind a pointer.
class SecretText {
  public:
    SecretText() = default;
    ~SecretText() { wipe(); }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    std::string& text() { return text_; }
    const std::string& text() const { return text_; }
    void wipe() {
        explicit_bzero(text_.data(), text_.size());
        text_.clear();
    }

  private:
    std::string text_;
};

}  // namespace zantok::cli

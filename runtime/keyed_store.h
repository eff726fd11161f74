// The keyed record files, each an SQLite database in the host's working directory.
#pragma once

namespace zantok {

class Runtime;

class KeyedStore {
  public:
    explicit KeyedStore(Runtime& runtime);
    ~KeyedStore();
    KeyedStore(const KeyedStore&) = delete;
    KeyedStore& operator=(const KeyedStore&) = delete;

  private:
    Runtime& runtime_;
};

}  // namespace zantok

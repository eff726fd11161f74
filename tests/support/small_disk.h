// A small disk for the tests that fill one: tmpfs of a given size in a mount namespace of the
// test's own.
#pragma once

#include <filesystem>
#include <string>

namespace zantok::testing {

// A filesystem of its own (tmpfs of a given size) at where, mounted in a mount namespace private
// to this test process and the commands it starts: nothing outside sees it, and it goes with the
// process should the test end early. Not every test machine lets a test mount.
class SmallDisk {
  public:
    SmallDisk(const std::filesystem::path& where, const std::string& size);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_not_; }

    // Writes filler until the disk refuses another byte.
    void fill() const;
    void make_room() const;

  private:
    std::filesystem::path where_;
    bool mounted_ = false;
    std::string why_not_;
};

}  // namespace zantok::testing

// The text files across the module's nights: the delivery log's lines held until the night is
// kept and the log closed when it ends, and letter files changed between two nights of one
// runtime.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/module_reset.h"
#include "frame/startup.h"
#include "host/host_services_wrapper.h"
#include "runtime/host_error.h"
#include "runtime/mail_store.h"
#include "runtime/night.h"
#include "runtime/runtime.h"
#include "runtime/text_files.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/bbs_records.h"

namespace zantok {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// The descriptors of this process open on file.
int descriptors_on(const fs::path& file) {
    int count = 0;
    std::error_code error;
    const fs::path target = fs::weakly_canonical(file, error);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        const fs::path link = fs::read_symlink(entry.path(), error);
        if (!error && link == target)
            ++count;
    }
    return count;
}

void write_settled(const fs::path& file, const std::string& text) {
    write_text(file, text);
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

// Reads the delivery log from outside the host right after each of the module's writes.
class LogReader final : public HostServicesWrapper {
  public:
    LogReader(Runtime& runtime, fs::path log)
        : HostServicesWrapper(runtime), log_(std::move(log)) {}

    int16_t write_text_file(TextFileHandle file, const char* text) override {
        const int16_t result = HostServicesWrapper::write_text_file(file, text);
        on_disk.push_back(read_text(log_));
        return result;
    }
    void close_text_file(TextFileHandle file) override {
        HostServicesWrapper::close_text_file(file);
        open_after_close.push_back(descriptors_on(log_));
    }

    std::vector<std::string> on_disk;
    std::vector<int> open_after_close;  // the letter files' closes too

  private:
    fs::path log_;
};

// ALICE, BOB and CAROL are due tonight; option 11 sends a letter every night.
class NightTextFiles : public ::testing::Test {
  protected:
    NightTextFiles() {
        testing::write_prompt_file(
            dir_.path(), testing::overlaid(testing::standard_prompt_entries(), {{11, "true"}}));
        write_text(dir_.path() / "ZANTOK.MDF", "Name: Account Warnings\n");
        RuntimeOptions options;
        options.directory = dir_.path();
        options.date = "2026-12-22";
        options.time = "03:00:00";
        runtime_ = std::make_unique<Runtime>(options);
        testing::put_class(*runtime_, {.name = "PREMIUM", .class_days = 30});
        for (const char* user : {"ALICE", "BOB", "CAROL"})
            testing::put_account(
                *runtime_,
                {.user_id = user, .class_name = "PREMIUM", .days_left = 5, .credits = 500});
    }
    ~NightTextFiles() override { bind_module_host(nullptr); }

    void start(HostServices* host) {
        reset_module_to_loaded();
        runtime_->start_module(&_INIT__ZANTOK, host);
    }

    // The bodies of the letters stored since the letter of id after.
    std::vector<std::string> bodies_after(int64_t after) {
        std::vector<std::string> bodies;
        for (const StoredLetter& letter : runtime_->mail().letters())
            if (letter.id > after)
                bodies.push_back(letter.body);
        return bodies;
    }

    testing::TempDir dir_;
    std::unique_ptr<Runtime> runtime_;
};

// The night's lines are held with its transaction: none is on disk while the night goes, all are
// once it is kept, and a night that fails leaves none. One descriptor serves the module's opens.
TEST_F(NightTextFiles, TheLogsLinesReachTheDiskOnceTheNightIsKeptAndTheLogIsClosedWithTheNight) {
    const fs::path log = dir_.path() / "ZANTOK.LOG";
    LogReader reader(*runtime_, log);
    start(&reader);
    run_atomic_night(*runtime_);
    const std::string line = "2026-12-22 03:00:00: Warning message sent to ";
    EXPECT_EQ(reader.on_disk, (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(read_text(log), line + "ALICE.\n" + line + "BOB.\n" + line + "CAROL.\n");
    // The module's closes leave the log open for its next letter: one descriptor serves them.
    EXPECT_EQ(reader.open_after_close, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(descriptors_on(log), 0);
    EXPECT_FALSE(runtime_->text_files().in_night());

    // A night that fails closes it as well, and its lines never reach it.
    EXPECT_THROW(run_atomic_night(*runtime_, [] { throw HostError("the report cannot be made"); }),
                 HostError);
    EXPECT_EQ(reader.open_after_close, (std::vector<int>{1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(descriptors_on(log), 0);
    EXPECT_EQ(runtime_->text_files().kept_append_count(), 0u);
    EXPECT_FALSE(runtime_->text_files().in_night());
    EXPECT_EQ(read_text(log), line + "ALICE.\n" + line + "BOB.\n" + line + "CAROL.\n");
}

// A runtime that serves the board runs one night after another: what the sysop changed in
// between is in the next night's letters.
TEST_F(NightTextFiles, LetterFilesChangedBetweenTwoNightsOfOneRuntimeAreReadAfresh) {
    write_settled(dir_.path() / "PREMIUM.LOW", "Dear member,\r\n");
    start(nullptr);
    run_atomic_night(*runtime_);
    EXPECT_EQ(bodies_after(0), std::vector<std::string>(3, "\nDear member,\nDAYS18\nCLOSING20\n"));

    // The same size, dated otherwise; a day file under another spelling.
    write_text(dir_.path() / "PREMIUM.LOW", "Dear client,\r\n");
    fs::last_write_time(dir_.path() / "PREMIUM.LOW",
                        fs::file_time_type::clock::now() - std::chrono::minutes(30));
    write_settled(dir_.path() / "day5.low", "Five days left.\r\n");
    run_atomic_night(*runtime_);
    EXPECT_EQ(bodies_after(3),
              std::vector<std::string>(3, "\nDear client,\nFive days left.\nCLOSING20\n"));
}

}  // namespace
}  // namespace zantok

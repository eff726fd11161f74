// The record of kept nights read back: the latest kept night, by date, and only nights that were
// kept.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "runtime/kept_nights.h"
#include "runtime/keyed_store.h"
#include "runtime/runtime.h"
#include "tests/support/bbs_fixture.h"

namespace zantok {

void PrintTo(const NightMoment& moment, std::ostream* out) {
    *out << moment.date << ' ' << moment.time;
}

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Optional;

class KeptNights : public ::testing::Test {
  protected:
    KeptNights() {
        RuntimeOptions options;
        options.directory = dir_.path();
        runtime_ = std::make_unique<Runtime>(options);
    }

    // A night of moment recorded as the night records it, kept or rolled back.
    void night_of(const NightMoment& moment, bool keep) {
        attach_kept_nights(*runtime_);
        runtime_->store().begin_night();
        record_kept_night(*runtime_, moment);
        runtime_->store().end_night(keep);
    }

    testing::TempDir dir_;
    std::unique_ptr<Runtime> runtime_;
};

TEST_F(KeptNights, ABbsThatNeverKeptANightHasNoLatestNightAndGetsNoRecordOfThem) {
    EXPECT_EQ(latest_kept_night(*runtime_), std::nullopt);
    EXPECT_FALSE(fs::exists(dir_.path() / kept_nights_file_name));

    // The record made, and nothing in it yet.
    attach_kept_nights(*runtime_);
    EXPECT_EQ(latest_kept_night(*runtime_), std::nullopt);
}

// The latest by date, not the one recorded last: a date's night run late, after a later date's.
TEST_F(KeptNights, TheLatestIsTheNightOfTheLatestDateWhicheverWasRecordedLast) {
    night_of({"2026-12-31", "03:00:00"}, true);
    EXPECT_THAT(latest_kept_night(*runtime_), Optional(NightMoment{"2026-12-31", "03:00:00"}));
    night_of({"2027-01-01", "02:30:00"}, true);
    night_of({"2026-12-09", "23:59:59"}, true);
    EXPECT_THAT(latest_kept_night(*runtime_), Optional(NightMoment{"2027-01-01", "02:30:00"}));

    // The date's night run again replaces the time it is known by.
    night_of({"2027-01-01", "04:00:00"}, true);
    EXPECT_THAT(latest_kept_night(*runtime_), Optional(NightMoment{"2027-01-01", "04:00:00"}));
}

// Read on a connection of its own: a night still open, or rolled back, is not one that was kept.
TEST_F(KeptNights, ANightNotKeptIsNotTheLatest) {
    night_of({"2026-12-22", "03:00:00"}, true);
    attach_kept_nights(*runtime_);
    runtime_->store().begin_night();
    record_kept_night(*runtime_, {"2026-12-23", "03:00:00"});
    EXPECT_THAT(latest_kept_night(*runtime_), Optional(NightMoment{"2026-12-22", "03:00:00"}));
    runtime_->store().end_night(false);
    EXPECT_THAT(latest_kept_night(*runtime_), Optional(NightMoment{"2026-12-22", "03:00:00"}));
}

TEST_F(KeptNights, ARecordThatIsNoDatabaseIsAnErrorNamingIt) {
    testing::write_text(dir_.path() / kept_nights_file_name, std::string(4096, 'x'));
    try {
        latest_kept_night(*runtime_);
        ADD_FAILURE() << "a record that is no database was read";
    } catch (const HostError& error) {
        EXPECT_THAT(error.what(), HasSubstr("nights.dat cannot be read"));
    }
}

}  // namespace
}  // namespace zantok

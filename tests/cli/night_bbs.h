// A small BBS for the night's commands: prompt file, module description, a letter file, classes
// and accounts, and the commands run over it as a sysop would.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/records.h"
#include "runtime/runtime.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/bbs_records.h"
#include "tests/support/cli_runner.h"

namespace zantok::testing {

// The opening every PREMIUM letter starts with; on disk with CR LF line ends.
inline const std::string premium_text_on_disk =
    "Your Premium membership is nearly over.\r\nRenew it at the front desk.\r\n";
inline const std::string premium_text =
    "Your Premium membership is nearly over.\nRenew it at "
    "the front desk.\n";

inline AccountFields account(const std::string& user_id, uint16_t days, int32_t credits,
                             const std::string& keys = "",
                             const std::string& class_name = "PREMIUM") {
    return {.user_id = user_id,
            .real_name = "Real " + user_id,
            .class_name = class_name,
            .days_left = days,
            .credits = credits,
            .keys = keys};
}

// Settings of the ALICE trace: 7 days, 500 credits, options 10 and 11 no, 9, 13 and 14 yes, 12
// no; the exemption key NOWARN; entries 17 to 20 as in the standard prompt file. Class PREMIUM:
// no credit bit, 30 class days; PREMIUM.LOW exists, no DAYn.LOW does.
class NightBbs {
  public:
    explicit NightBbs(const PromptEntries& overrides = {}) {
        PromptEntries entries = standard_prompt_entries();
        entries[5] = "500";
        entries[8] = "7";
        for (const auto& [entry, value] : overrides) entries[entry] = value;
        write_prompt_file(path(), entries);
        write_text(path() / "ZANTOK.MDF", "Name: Account Warnings\n");
        write_text(path() / "PREMIUM.LOW", premium_text_on_disk);
        Runtime runtime(options());
        ClassFields premium;
        premium.name = "PREMIUM";
        premium.class_days = 30;
        put_class(runtime, premium);
    }

    const std::filesystem::path& path() const { return dir_.path(); }
    std::string dir() const { return path().string(); }

    RuntimeOptions options() const {
        RuntimeOptions options;
        options.directory = path();
        return options;
    }

    // Stores (or replaces) accounts; the runtime is gone again before any command runs.
    void put(const std::vector<AccountFields>& accounts) const {
        Runtime runtime(options());
        for (const auto& fields : accounts) put_account(runtime, fields);
    }

    // Runs zantok with args and expects it to succeed.
    CommandResult run(const std::vector<std::string>& args) const {
        CommandResult result = run_zantok(args);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        return result;
    }

    // One night on date at 02:00:00 with --json, and its summary.
    nlohmann::json night(const std::string& date, std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"nightly", "--dir",  dir(),      "--date",
                                         date,      "--time", "02:00:00", "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        return nlohmann::json::parse(run(args).out);
    }

    nlohmann::json json_of(const std::string& verb) const {
        return nlohmann::json::parse(run({verb, "--dir", dir(), "--json"}).out);
    }

    // Every file of the BBS with its bytes.
    std::map<std::string, std::string> snapshot() const { return directory_snapshot(path()); }

  private:
    TempDir dir_;
};

// A ledger entry as the commands print it in JSON.
inline nlohmann::json ledger_json(const std::string& user_id, const std::string& class_name,
                                  int days, int credits) {
    return {{"user_id", user_id}, {"class", class_name}, {"days_left", days}, {"credits", credits}};
}

}  // namespace zantok::testing

// A small BBS for the night's commands: the PREMIUM class and its letter file, its members, and
// the commands run over it as a sysop would.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/records.h"
#include "tests/support/cli_runner.h"
#include "tests/support/test_bbs.h"

namespace zantok::testing {

// The opening every PREMIUM letter starts with; on disk with CR LF line ends.
inline const std::string premium_text_on_disk =
    "Your Premium membership is nearly over.\r\nRenew it at the front desk.\r\n";
inline const std::string premium_text =
    "Your Premium membership is nearly over.\nRenew it at "
    "the front desk.\n";

// A member of the night's BBS: in PREMIUM unless the fields name another class, and called
// "Real <user-id>" unless they name someone.
inline AccountFields member(AccountFields fields) {
    if (fields.class_name.empty())
        fields.class_name = "PREMIUM";
    if (fields.real_name.empty())
        fields.real_name = "Real " + fields.user_id;
    return fields;
}

// Settings of the ALICE trace: 7 days, 500 credits, options 10 and 11 no, 9, 13 and 14 yes, 12
// no; the exemption key NOWARN; entries 17 to 20 as in the standard prompt file. Class PREMIUM:
// no credit bit, 30 class days; PREMIUM.LOW exists, no DAYn.LOW does.
class NightBbs : public BbsDirectory {
  public:
    explicit NightBbs(const PromptEntries& overrides = {})
        : BbsDirectory({.prompts = overlaid({{5, "500"}, {8, "7"}}, overrides),
                        .classes = {{.name = "PREMIUM", .class_days = 30}},
                        .files = {{"PREMIUM.LOW", premium_text_on_disk}}}) {}

    std::string dir() const { return path().string(); }

    // Stores (or replaces) the accounts, each as member() makes it; the runtime is gone again
    // before any command runs.
    void put(const std::vector<AccountFields>& accounts) const {
        std::vector<AccountFields> members;
        for (const AccountFields& fields : accounts) members.push_back(member(fields));
        BbsDirectory::put(members);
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
};

// A ledger entry as the commands print it in JSON.
inline nlohmann::json ledger_json(const std::string& user_id, const std::string& class_name,
                                  int days, int credits) {
    return {{"user_id", user_id}, {"class", class_name}, {"days_left", days}, {"credits", credits}};
}

}  // namespace zantok::testing

// A BBS with users on-line: the module started on a prompt file, classes, accounts and channels.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/startup.h"
#include "live/minute_monitor.h"
#include "runtime/channels.h"
#include "runtime/records.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/bbs_records.h"

namespace zantok::testing {

// A class whose days run out, with per-call and daily limits in minutes (-1 for none).
inline ClassFields time_class(const std::string& name, int16_t call_limit, int16_t day_limit) {
    return {.name = name, .class_days = 30, .call_limit = call_limit, .day_limit = day_limit};
}

// GOLD limits both; FREE has neither limit; the one-limit classes have one. Only -1 means no
// limit: a limit of 0 allows no minute at all, and -2 is a limit already run out.
inline std::vector<ClassFields> live_classes() {
    return {time_class("GOLD", 40, 60),    time_class("FREE", -1, -1),
            time_class("DAYONLY", -1, 60), time_class("CALLONLY", 40, -1),
            time_class("NOTODAY", -1, 0),  time_class("NOCALL", 0, -1),
            time_class("ODDDAY", 40, -2),  time_class("ODDCALL", -2, 60)};
}

inline AccountFields account(const std::string& user_id, const std::string& class_name,
                             uint16_t days_left = 30, int32_t credits = 500,
                             const std::string& keys = "", const std::string& real_name = "") {
    return {.user_id = user_id,
            .real_name = real_name,
            .class_name = class_name,
            .days_left = days_left,
            .credits = credits,
            .keys = keys};
}

class LiveBbs {
  public:
    // The standard prompt file with the given entries replaced, the classes stored, the module
    // started. The recorder is empty afterwards.
    explicit LiveBbs(const PromptEntries& overrides = {}, RuntimeOptions options = {})
        : harness_(prepared(directory_.path(), overrides), std::move(options)) {
        for (const ClassFields& fields : live_classes()) put_class(runtime(), fields);
        recorder().name_routine(reinterpret_cast<const void*>(&zantok_minute_tick),
                                "zantok_minute_tick");
        harness_.start();
        prompt_handle_ = recorded_prompt_handle();
        class_handle_ = recorded_database_handle(class_database);
        account_handle_ = recorded_database_handle(runtime().variables().account_database);
        recorder().clear();
    }

    Runtime& runtime() { return harness_.runtime(); }
    RecordingHost& recorder() { return harness_.recorder(); }
    Channels& channels() { return runtime().channels(); }
    const std::filesystem::path& directory() const { return directory_.path(); }

    // How the recorder shows the module's prompt file, bbsclas.dat and the account database.
    const std::string& prompt_handle() const { return prompt_handle_; }
    const std::string& class_handle() const { return class_handle_; }
    const std::string& account_handle() const { return account_handle_; }

    void add_account(const AccountFields& fields) { put_account(runtime(), fields); }
    // Stores the account and puts its user on-line; the channel number.
    int16_t online(const AccountFields& fields, const OnlineOptions& options = {}) {
        add_account(fields);
        return channels().put_online(fields.user_id, options);
    }

    // The texts the channel received, in order.
    std::vector<std::string> delivered(int16_t channel) {
        std::vector<std::string> texts;
        for (const Delivery& delivery : channels().deliveries(channel))
            texts.push_back(delivery.text);
        return texts;
    }

    // Runs a routine of the module as the host runs it.
    template <typename Call>
    auto run(Call call) {
        return runtime().run_module_routine(call);
    }

  private:
    static std::filesystem::path prepared(const std::filesystem::path& directory,
                                          const PromptEntries& overrides) {
        PromptEntries entries = standard_prompt_entries();
        for (const auto& [entry, value] : overrides) entries[entry] = value;
        write_prompt_file(directory, entries);
        return directory;
    }

    static std::string argument_of(const std::string& call) {
        size_t open = call.find('(');
        return call.substr(open + 1, call.size() - open - 2);
    }

    // The recorder numbers handles as it first sees them; a balanced select and restore through
    // it shows the number it gives this one.
    std::string recorded_prompt_handle() {
        recorder().select_prompt_file(prompt_file);
        recorder().restore_prompt_file();
        return argument_of(recorder().calls()[recorder().calls().size() - 2]);
    }
    std::string recorded_database_handle(DatabaseHandle database) {
        recorder().select_database(database);
        recorder().restore_database();
        return argument_of(recorder().calls()[recorder().calls().size() - 2]);
    }

    TempDir directory_;
    ModuleHarness harness_;
    std::string prompt_handle_;
    std::string class_handle_;
    std::string account_handle_;
};

}  // namespace zantok::testing

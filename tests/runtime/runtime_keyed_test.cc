// The host's key tests (own keys and class keys) and its text comparison, on a temporary BBS.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/channels.h"
#include "runtime/keyed_store.h"
#include "runtime/records.h"
#include "runtime/runtime.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/bbs_records.h"

namespace zantok {
namespace {

using testing::TempDir;

// Checks the host's text comparison and its key tests, where a user holds a key through his own
// list or through the record of his class. The fixture stores GOLD, which has keys, and SILVER,
// which has none, and attaches an observer, so that a test can check the result and also whose
// keys gave it. A key test takes either the bytes of an account record or the user on the current
// channel. The last tests cover a class record cut short and a key test made amid the module's own
// database work.
AccountFields account(const std::string& user_id, const std::string& class_name,
                      const std::string& keys = "") {
    return {.user_id = user_id, .class_name = class_name, .keys = keys};
}

TEST(TextsEqual, ComparesIgnoringAsciiCaseOnly) {
    TempDir dir;
    RuntimeOptions options;
    options.directory = dir.path();
    Runtime runtime(options);
    struct Case {
        const char* a;
        const char* b;
        int16_t equal;
    };
    // The last two pairs are no letters, yet they differ by 0x20 just as A and a do ([ is 0x5B, {
    // is 0x7B). Folding that bit without asking for a letter would make them equal. The bytes 0xC4
    // and 0xE4 differ by the same bit but lie outside ASCII.
    const Case cases[] = {
        {"PREMIUM", "premium", 1},
        {"Premium", "PREMIUM", 1},
        {"a b", "A B", 1},
        {"", "", 1},
        {"GOLD", "GOLD ", 0},
        {"GOLD", "GOL", 0},
        {"", "X", 0},
        {"\xc4", "\xe4", 0},
        {"[", "{", 0},
        {"@", "`", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runtime.texts_equal(c.a, c.b), c.equal) << '"' << c.a << "\" \"" << c.b << '"';
        // Asked the other way round too, so that a text that is merely the start of the other is
        // unequal from either side.
        EXPECT_EQ(runtime.texts_equal(c.b, c.a), c.equal) << '"' << c.b << "\" \"" << c.a << '"';
    }
}

// Records every key test the host reports.
class KeyObserver final : public RuntimeObserver {
  public:
    struct Test {
        std::string user_id;
        std::string key;
        int16_t result;
        KeyHolder holder;
        bool operator==(const Test&) const = default;
    };
    void key_tested(const uint8_t* account, std::string_view key, int16_t result,
                    KeyHolder holder) override {
        // The account pointer and the key's view belong to the caller, so the report keeps copies
        // that can be compared after the call.
        tests.push_back(
            {field_text(account, account_layout::user_id), std::string(key), result, holder});
    }
    std::vector<Test> tests;
};

class KeysTest : public ::testing::Test {
  protected:
    KeysTest() {
        RuntimeOptions options;
        options.directory = dir_.path();
        runtime_ = std::make_unique<Runtime>(options);
        // The two blanks and the mixed case are wanted: the keys must still be found one by one
        // and in either case.
        testing::put_class(*runtime_, ClassFields{.name = "GOLD", .keys = "VIP  nowarn"});
        testing::put_class(*runtime_, ClassFields{.name = "SILVER", .keys = ""});
        runtime_->set_observer(&observer_);
    }
    // observer_ is declared after runtime_ and so is destroyed first. Detaching it here keeps the
    // Runtime from holding a pointer to a dead object while it shuts down.
    ~KeysTest() override { runtime_->set_observer(nullptr); }

    TempDir dir_;
    std::unique_ptr<Runtime> runtime_;
    KeyObserver observer_;
};

TEST_F(KeysTest, AUserHoldsAKeyOfHisOwnOrOfHisClass) {
    // Whose keys held it, as the observer hears: the account's own are asked first.
    using enum KeyHolder;
    struct Case {
        const char* own_keys;
        const char* class_name;
        const char* key;
        int16_t held;
        KeyHolder holder;
    };
    const std::string long_list = std::string(114, 'X') + " LAST";  // fills the field to its end
    // A key matches a whole word of the list, so neither NOWARNX nor NOWAR gives NOWARN. A class
    // without a record counts as one without keys and is no error. A key with a blank in it is not
    // held even though GOLD has both words, and an empty key is held by nobody.
    const Case cases[] = {
        {"NOWARN", "SILVER", "NOWARN", 1, own},
        {"nowarn", "SILVER", "NoWarn", 1, own},
        {"A NOWARN B", "SILVER", "nowarn", 1, own},
        {"NOWARNX", "SILVER", "NOWARN", 0, none},
        {"NOWAR", "SILVER", "NOWARN", 0, none},
        {"", "GOLD", "NOWARN", 1, class_keys},
        {"", "gold", "vip", 1, class_keys},
        {"OTHER", "GOLD", "VIP", 1, class_keys},
        {"VIP", "GOLD", "VIP", 1, own},
        {"", "SILVER", "VIP", 0, none},
        {"", "MISSING", "VIP", 0, none},
        {"VIP", "MISSING", "VIP", 1, own},
        {"", "GOLD", "VIP nowarn", 0, none},
        {"NOWARN", "GOLD", "", 0, none},
        {"", "", "", 0, none},
        {long_list.c_str(), "SILVER", "LAST", 1, own},
    };
    for (const Case& c : cases) {
        // The account is never stored: the key test works from the bytes it is handed.
        RecordBytes record_bytes = encode_account(account("Alice", c.class_name, c.own_keys));
        EXPECT_EQ(runtime_->user_has_key(record_bytes.data(), c.key), c.held)
            << "own keys \"" << c.own_keys << "\", class " << c.class_name << ", key \"" << c.key
            << '"';
    }
    // Misses are reported too, one report for each case. This must be an assertion that stops the
    // test, since the loop below indexes the reports by case.
    ASSERT_EQ(observer_.tests.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(observer_.tests[i],
                  (KeyObserver::Test{"Alice", cases[i].key, cases[i].held, cases[i].holder}))
            << "case " << i;
}

TEST_F(KeysTest, TheCurrentUserIsTheOneOnTheCurrentChannel) {
    testing::put_account(*runtime_, account("Plain", "SILVER"));
    testing::put_account(*runtime_, account("Keyed", "SILVER", "BOSS"));
    testing::put_account(*runtime_, account("Golden", "GOLD"));
    // The accounts are stored first, because going online passes nothing but the user id.
    int16_t plain = runtime_->channels().put_online("Plain");
    int16_t keyed = runtime_->channels().put_online("Keyed");
    int16_t golden = runtime_->channels().put_online("Golden");

    struct Case {
        int16_t channel;
        const char* key;
        int16_t held;
    };
    // The channels take turns so that a user remembered from the call before would show: after
    // keyed holds BOSS, golden must not.
    const Case cases[] = {{plain, "BOSS", 0}, {keyed, "boss", 1}, {golden, "BOSS", 0},
                          {plain, "VIP", 0},  {golden, "VIP", 1}, {keyed, "", 0}};
    for (const Case& c : cases) {
        runtime_->variables().current_channel = c.channel;
        EXPECT_EQ(runtime_->current_user_has_key(c.key), c.held)
            << "channel " << c.channel << " key " << c.key;
    }
    EXPECT_EQ(observer_.tests.size(), std::size(cases)) << "one report per test";
}

// A class record stored shorter than its length (by SQL of another's) is read no further than it
// goes: its keys field ends where the record does.
TEST_F(KeysTest, AShortClassRecordIsReadNoFurtherThanItGoes) {
    runtime_->store().class_database();
    // Another connection sees only what is committed, and cannot write while a write transaction
    // is open on the file.
    runtime_->store().commit();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_.path() / "bbsclas.dat").c_str(), &db), SQLITE_OK);
    RecordBytes record = encode_class(ClassFields{.name = "SHORT", .keys = "NOWARN VIPS"});
    // NOWARN and its blank take 7 characters and VIP the other 3, so the S of VIPS is cut off.
    record.resize(class_layout::class_keys.offset + 10);  // "NOWARN VIP", without its end
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO records(key, data) VALUES ('SHORT', ?1)", -1,
                                 &insert, nullptr),
              SQLITE_OK);
    // SQLITE_STATIC makes no copy, so record must stay unchanged until the statement has run.
    sqlite3_bind_blob(insert, 1, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    // Finalized first, since sqlite3_close refuses a connection that still has a statement.
    sqlite3_finalize(insert);
    sqlite3_close(db);

    const RecordBytes account_bytes = encode_account(account("Alice", "SHORT"));
    EXPECT_EQ(runtime_->user_has_key(account_bytes.data(), "NOWARN"), 1);
    // The end of the record ends the word, so what is left of VIPS counts as the key VIP, and VIPS
    // itself is not held.
    EXPECT_EQ(runtime_->user_has_key(account_bytes.data(), "VIP"), 1);
    EXPECT_EQ(runtime_->user_has_key(account_bytes.data(), "VIPS"), 0);
}

TEST_F(KeysTest, AKeyTestLeavesTheModulesSelectionAndLastReadAlone) {
    // The module has the class database selected and has just read GOLD from it when it asks
    // about a key held through SILVER's record: its delete must still take GOLD.
    DatabaseHandle classes = runtime_->open_database("bbsclas.dat", 1392, 0, 0);
    uint8_t record[class_layout::size] = {};
    runtime_->select_database(classes);
    // This read makes GOLD the record that the delete below will take, so the test stops if it
    // finds nothing.
    ASSERT_NE(runtime_->read_record(record, "gold", 0, read_equal, 0), 0);
    RecordBytes record_bytes = encode_account(account("Bob", "SILVER"));
    EXPECT_EQ(runtime_->user_has_key(record_bytes.data(), "VIP"), 0);
    // The delete names no record and goes by the last read. Had the key test moved that to SILVER,
    // the wrong class would be gone.
    EXPECT_EQ(runtime_->delete_record(), 1);
    runtime_->restore_database();
    runtime_->close_database(classes);

    // Both are checked, since a result of 1 says that a record was deleted but not which.
    EXPECT_FALSE(testing::stored_class(*runtime_, "GOLD").has_value());
    EXPECT_TRUE(testing::stored_class(*runtime_, "SILVER").has_value());
}

}  // namespace
}  // namespace zantok

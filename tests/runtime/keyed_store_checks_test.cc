// The keyed store's check mode: a fast path made to answer from a stale stamp on purpose is
// caught with both answers, and the rules it guards are refused when broken.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/keyed_store.h"
#include "runtime/records.h"
#include "runtime/runtime.h"
#include "tests/support/attached_schema.h"
#include "tests/support/bbs_fixture.h"

namespace zantok {
namespace {

using testing::schema_of;
using testing::TempDir;

constexpr int16_t ledger_length = 52;
constexpr size_t value_offset = 48;

// A record of length bytes: the key at its start, the number 1 at offset 48.
RecordBytes record_of(const std::string& key, size_t length = ledger_length) {
    RecordBytes record(length, 0);
    memcpy(record.data(), key.data(), key.size());
    write_i32(record.data(), value_offset, 1);
    return record;
}

// SQL for a record of length bytes holding its key (the row's own key unless key says another)
// and nothing else: what SQL behind the store writes, the number at offset 48 zeroed.
std::string zeroed(int length, const std::string& key = "key") {
    return "CAST(" + key + " AS BLOB) || zeroblob(" + std::to_string(length) + " - length(" + key +
           "))";
}

// A store's answer as the tests compare it: "none", or the key and the number at offset 48
// (0 once SQL on the connection has zeroed the record behind the store).
std::string answer(const std::optional<RecordBytes>& record) {
    if (!record)
        return "none";
    return std::string(reinterpret_cast<const char*>(record->data())) + "=" +
           std::to_string(read_i32(record->data(), value_offset));
}

class KeyedStoreChecksTest : public ::testing::Test {
  public:
    KeyedStoreChecksTest() {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        RuntimeOptions options;
        options.directory = dir_.path();
        runtime_ = std::make_unique<Runtime>(options);
    }
    KeyedStore& store() { return runtime_->store(); }
    Runtime& runtime() { return *runtime_; }

    DatabaseHandle ledger_with(const std::vector<std::string>& keys) {
        DatabaseHandle ledger = store().open("zantok.dat", ledger_length);
        for (const std::string& key : keys) store().put(ledger, record_of(key));
        store().commit();
        return ledger;
    }
    // SQL of its own on the store's connection, within the store's transaction, on file: what
    // the store's stamps must notice.
    void sql_behind_the_store(DatabaseHandle file, const std::string& statement) {
        std::string sql = statement;
        const std::string schema = schema_of(store(), dir_.path() / store().name_of(file));
        for (size_t at; (at = sql.find("$.")) != std::string::npos;) sql.replace(at, 1, schema);
        ASSERT_EQ(sqlite3_exec(store().connection(), sql.c_str(), nullptr, nullptr, nullptr),
                  SQLITE_OK)
            << sql;
    }
    int16_t read(DatabaseHandle file, int16_t operation, const std::string& key) {
        std::vector<char> text(31, 0);
        memcpy(text.data(), key.data(), key.size());
        std::vector<uint8_t> buffer(store().record_length_of(file), 0);
        runtime().select_database(file);
        const int16_t found = runtime().read_record(buffer.data(), text.data(), 0, operation, 0);
        runtime().restore_database();
        return found;
    }
    int16_t insert(DatabaseHandle file, const RecordBytes& record) {
        runtime().select_database(file);
        const int16_t added = runtime().insert_record(record.data());
        runtime().restore_database();
        return added;
    }

  protected:
    TempDir dir_;
    std::unique_ptr<Runtime> runtime_;
};

// One fast path, readied, then the file changed behind it by SQL on the connection; the look
// that follows is answered from what the path knew unless its stamp notices the change.
struct FastPathCase {
    const char* name;
    // Readies the path and changes the file; the handle the look is of.
    std::function<DatabaseHandle(KeyedStoreChecksTest&)> ready;
    std::string key;
    // The look's answer as SQL gives it after the change, and what the abort must say.
    std::string after_change;
    std::string abort_says;
};

void PrintTo(const FastPathCase& path, std::ostream* out) {
    *out << path.name;
}

class FastPathTest : public KeyedStoreChecksTest,
                     public ::testing::WithParamInterface<FastPathCase> {};

const FastPathCase fast_path_cases[] = {
    {"TheClassFilesCopy",
     [](KeyedStoreChecksTest& t) {
         DatabaseHandle classes = t.store().class_database();
         t.store().put(classes, record_of("GOLD", class_layout::size));
         t.store().commit();
         EXPECT_EQ(answer(t.store().find(classes, "gold")), "GOLD=1");
         t.sql_behind_the_store(classes, "UPDATE $.records SET data = " + zeroed(1392));
         return classes;
     },
     "gold", "GOLD=0",
     "the class file's copy answered a read of \"gold\" in bbsclas.dat otherwise than SQL\n"
     "  the class file's copy: the record \"GOLD\" of 1392 bytes: GOLD.*\\\\x01.*\n"
     "  SQL: the record \"GOLD\" of 1392 bytes: GOLD(\\\\x00)+\n"},
    {"TheWalksRow",
     [](KeyedStoreChecksTest& t) {
         DatabaseHandle ledger = t.ledger_with({"a", "b"});
         EXPECT_EQ(t.read(ledger, read_first, ""), 1);
         t.sql_behind_the_store(ledger,
                                "UPDATE $.records SET data = " + zeroed(52) + " WHERE key = 'a'");
         return ledger;
     },
     "A", "a=0",
     "the walk answered a read of \"A\" in zantok.dat otherwise than SQL\n"
     "  the walk: the record \"a\" of 52 bytes: a.*\\\\x01.*\n"
     "  SQL: the record \"a\" of 52 bytes: a(\\\\x00)+\n"},
    {"TheReadRunningAhead",
     [](KeyedStoreChecksTest& t) {
         DatabaseHandle ledger = t.ledger_with({"a", "c"});
         EXPECT_EQ(answer(t.store().find(ledger, "b")), "none");  // stands on "c" now
         t.sql_behind_the_store(ledger,
                                "INSERT INTO $.records VALUES ('b', " + zeroed(52, "'b'") + ")");
         return ledger;
     },
     "b", "b=0",
     "the read running ahead answered a read of \"b\" in zantok.dat otherwise than SQL\n"
     "  the read running ahead: no record\n"
     "  SQL: the record \"b\" of 52 bytes: b(\\\\x00)+\n"},
    {"TheGapAfterTheStoresInsert",
     [](KeyedStoreChecksTest& t) {
         DatabaseHandle ledger = t.ledger_with({"a", "g"});
         t.store().begin_night();
         EXPECT_EQ(t.read(ledger, read_equal, "b"), 0);
         EXPECT_EQ(t.insert(ledger, record_of("b")), 1);  // nothing from "b" to "g" now
         t.sql_behind_the_store(ledger,
                                "INSERT INTO $.records VALUES ('d', " + zeroed(52, "'d'") + ")");
         return ledger;
     },
     "d", "d=0",
     "the gap after the store's insert answered a read of \"d\" in zantok.dat otherwise than SQL\n"
     "  the gap after the store's insert: no record\n"
     "  SQL: the record \"d\" of 52 bytes: d(\\\\x00)+\n"},
};

INSTANTIATE_TEST_SUITE_P(EveryFastPath, FastPathTest, ::testing::ValuesIn(fast_path_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The stamp notices the change: the look is SQL's, and the check mode has nothing to say.
TEST_P(FastPathTest, AnHonestStampSeesTheChangeBehindIt) {
    if (!KeyedStore::checks_answers())
        GTEST_SKIP() << "built without ZANTOK_STORE_CHECKS";
    DatabaseHandle file = GetParam().ready(*this);
    EXPECT_EQ(answer(store().find(file, GetParam().key)), GetParam().after_change);
}

// The same change under a stamp made stale on purpose: the path answers what it knew, and the
// check mode stops the process with both answers.
TEST_P(FastPathTest, AStaleStampIsCaughtWithBothAnswers) {
    if (!KeyedStore::checks_answers())
        GTEST_SKIP() << "built without ZANTOK_STORE_CHECKS";
    DatabaseHandle file = GetParam().ready(*this);
    EXPECT_DEATH(
        {
            store().restamp_for_testing(file);
            store().find(file, GetParam().key);
        },
        GetParam().abort_says);
}

// Only the store begins a transaction on its connection: the stamps count its BEGINs.
TEST_F(KeyedStoreChecksTest, ABeginOfOtherSqlOnTheConnectionIsRefused) {
    if (!KeyedStore::checks_answers())
        GTEST_SKIP() << "built without ZANTOK_STORE_CHECKS";
    DatabaseHandle ledger = ledger_with({"a"});
    EXPECT_DEATH(
        {
            sqlite3_exec(store().connection(), "BEGIN", nullptr, nullptr, nullptr);
            store().find(ledger, "a");
        },
        "a transaction is open on the keyed files that begin_transaction did not begin");
}

// SQL of its own that begins and ends its transaction, or writes inside the store's, breaks no
// rule: the store's next read begins or joins the store's own.
TEST_F(KeyedStoreChecksTest, OtherSqlWithinTheStoresTransactionOrBetweenItsOwnIsNot) {
    DatabaseHandle ledger = ledger_with({"a"});
    const std::string schema = schema_of(store(), dir_.path() / "zantok.dat");
    const std::string own =
        "BEGIN; INSERT INTO " + schema + ".records VALUES ('b', " + zeroed(52, "'b'") + "); COMMIT";
    ASSERT_EQ(sqlite3_exec(store().connection(), own.c_str(), nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(answer(store().find(ledger, "b")), "b=0");
    sql_behind_the_store(ledger, "INSERT INTO $.records VALUES ('c', " + zeroed(52, "'c'") + ")");
    EXPECT_EQ(answer(store().find(ledger, "c")), "c=0");
    EXPECT_EQ(answer(store().find(ledger, "a")), "a=1");
}

}  // namespace
}  // namespace zantok

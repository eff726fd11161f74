// The class file's copy in memory: every read answers as SQL would, whoever changed the file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/keyed_store.h"
#include "runtime/record_cache.h"
#include "runtime/records.h"
#include "runtime/runtime.h"
#include "tests/support/attached_schema.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/bbs_records.h"

namespace zantok {
namespace {

using ::testing::HasSubstr;
using testing::schema_of;
using testing::TempDir;

constexpr std::chrono::milliseconds short_wait{200};

// A process of its own that puts the class GOLD, with the keys it is given, into bbsclas.dat of a
// BBS, through a runtime of its own made for each write and waiting short_wait for a lock. It is
// forked before this process opens any SQLite file, so that it inherits no SQLite state.
class ClassWriterProcess {
  public:
    explicit ClassWriterProcess(std::filesystem::path bbs) {
        int to_child[2];
        int from_child[2];
        if (::pipe(to_child) != 0 || ::pipe(from_child) != 0)
            throw std::runtime_error("ClassWriterProcess: pipe failed");
        child_ = ::fork();
        if (child_ == 0) {
            ::close(to_child[1]);
            ::close(from_child[0]);
            serve(bbs, to_child[0], from_child[1]);
            std::_Exit(0);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        to_child_ = to_child[1];
        from_child_ = from_child[0];
    }
    ~ClassWriterProcess() {
        ::close(to_child_);
        ::close(from_child_);
        int status = 0;
        while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ClassWriterProcess(const ClassWriterProcess&) = delete;
    ClassWriterProcess& operator=(const ClassWriterProcess&) = delete;

    // "kept", or the text of the HostError that refused the write.
    std::string put_gold(const std::string& keys) {
        send(to_child_, keys);
        return receive(from_child_);
    }

  private:
    static void send(int fd, const std::string& text) {
        const std::string line = text + '\n';
        size_t written = 0;
        while (written < line.size()) {
            const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
            if (n <= 0 && errno != EINTR)
                return;
            if (n > 0)
                written += static_cast<size_t>(n);
        }
    }
    static std::string receive(int fd) {
        std::string text;
        char c;
        ssize_t n;
        while ((n = ::read(fd, &c, 1)) != 0) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || c == '\n')
                break;
            text += c;
        }
        return text;
    }
    static void serve(const std::filesystem::path& bbs, int from_parent, int to_parent) {
        while (true) {
            std::string keys;
            char c;
            ssize_t n;
            while ((n = ::read(from_parent, &c, 1)) > 0 && c != '\n') keys += c;
            if (n <= 0)
                return;
            std::string answer = "kept";
            try {
                RuntimeOptions options;
                options.directory = bbs;
                options.busy_timeout = short_wait;
                Runtime runtime(options);
                testing::put_class(runtime, ClassFields{.name = "GOLD", .keys = keys});
            } catch (const std::exception& error) {
                answer = error.what();
            }
            send(to_parent, answer);
        }
    }

    pid_t child_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
};

// Counts the statements a connection runs that name a schema, while it lives.
class StatementCounter {
  public:
    StatementCounter(sqlite3* db, std::string schema) : db_(db), schema_(std::move(schema)) {
        sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementCounter::heard, this);
    }
    ~StatementCounter() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    StatementCounter(const StatementCounter&) = delete;
    StatementCounter& operator=(const StatementCounter&) = delete;
    int count() const { return count_; }

  private:
    static int heard(unsigned, void* context, void* statement, void*) {
        auto* self = static_cast<StatementCounter*>(context);
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        if (sql != nullptr && !std::string_view(sql).starts_with(KeyedStore::check_sql_mark) &&
            std::string(sql).find(self->schema_ + ".") != std::string::npos)
            ++self->count_;
        return 0;
    }
    sqlite3* db_;
    std::string schema_;
    int count_ = 0;
};

class ClassCacheTest : public ::testing::Test {
  protected:
    ClassCacheTest() : writer_(dir_.path()) {
        runtime_ = make_runtime();
        testing::put_class(*runtime_, gold("VIP"));
        testing::put_class(*runtime_, ClassFields{.name = "SILVER", .keys = "CHAT"});
        classes_ = runtime_->open_database("bbsclas.dat", class_layout::size, 0, 0);
    }

    std::unique_ptr<Runtime> make_runtime() const {
        RuntimeOptions options;
        options.directory = dir_.path();
        options.busy_timeout = short_wait;
        return std::make_unique<Runtime>(options);
    }
    static ClassFields gold(const std::string& keys) {
        return ClassFields{.name = "GOLD", .class_days = 30, .keys = keys};
    }
    Runtime& runtime() { return *runtime_; }
    KeyedStore& store() { return runtime_->store(); }

    // The module's read of a class by name (operation 5 on its own handle), decoded.
    std::optional<ClassFields> module_read(const std::string& name) {
        uint8_t record[class_layout::size] = {};
        char key[16] = {};
        strncpy(key, name.c_str(), sizeof key - 1);
        runtime().select_database(classes_);
        const int16_t found = runtime().read_record(record, key, 0, read_equal, 0);
        runtime().restore_database();
        if (found == 0)
            return std::nullopt;
        return decode_class(record);
    }
    std::optional<std::string> module_read_keys(const std::string& name) {
        auto fields = module_read(name);
        return fields ? std::optional<std::string>(fields->keys) : std::nullopt;
    }
    // The host's key test of an account of a class.
    int16_t holds(const std::string& class_name, const std::string& key) {
        RecordBytes account = encode_account({.user_id = "Alice", .class_name = class_name});
        return runtime().user_has_key(account.data(), key.c_str());
    }
    int16_t module_delete() {
        runtime().select_database(classes_);
        const int16_t removed = runtime().delete_record();
        runtime().restore_database();
        return removed;
    }
    // What every way of reading GOLD sees of its keys: the module's read, find, the key test.
    void expect_gold_keys(const std::optional<std::string>& keys, const std::string& key_held) {
        EXPECT_EQ(module_read_keys("gold"), keys) << "the module's read";
        auto found = store().find(store().class_database(), "Gold");
        EXPECT_EQ(
            found ? std::optional<std::string>(decode_class(found->data()).keys) : std::nullopt,
            keys)
            << "find";
        EXPECT_EQ(holds("GOLD", key_held), keys ? 1 : 0) << "the key test of " << key_held;
    }

    TempDir dir_;
    ClassWriterProcess writer_;  // forked before this process opens any SQLite file
    std::unique_ptr<Runtime> runtime_;
    DatabaseHandle classes_ = nullptr;
};

// The copy answers the key asked last again at once, for a record or for none; any other
// spelling, and a key too long to be kept, are looked for; a copy made again forgets it.
TEST(RecordCacheTest, TheKeyAskedLastAnswersAgainUntilTheCopyIsMadeAgain) {
    const std::string long_key(100, 'L');
    const uint8_t gold[] = {1}, silver[] = {2}, long_one[] = {3};
    RecordCache cache;
    cache.begin(1);
    ASSERT_TRUE(cache.add("GOLD", gold, sizeof gold));
    ASSERT_TRUE(cache.add("Silver", silver, sizeof silver));
    ASSERT_TRUE(cache.add(long_key, long_one, sizeof long_one));
    cache.finish();
    auto first_byte = [&](const std::string& key) {
        const RecordCache::Record* record = cache.find(key);
        return record != nullptr ? static_cast<int>(record->data.at(0)) : 0;
    };
    const std::vector<std::pair<std::string, int>> asked = {
        {"GOLD", 1},   {"GOLD", 1},   {"gold", 1},         {"SILVER", 2},
        {"COPPER", 0}, {"COPPER", 0}, {"GOLD", 1},         {long_key, 3},
        {long_key, 3}, {"silver", 2}, {long_key + "X", 0}, {"GOLD", 1},
    };
    for (const auto& [key, byte] : asked) EXPECT_EQ(first_byte(key), byte) << key;

    cache.begin(2);
    ASSERT_TRUE(cache.add("GOLD", silver, sizeof silver));
    cache.finish();
    EXPECT_EQ(first_byte("GOLD"), 2) << "the record of the copy made again";
    EXPECT_EQ(first_byte("SILVER"), 0);
}

// Each write is made in a night after the copy has answered in it, and read back before the
// night ends: only SQL sees what the night has not committed. The night is then rolled back,
// and every read sees the file as it was.
TEST_F(ClassCacheTest, AWriteInTheOpenTransactionIsSeenAtOnceAndItsRollbackUndoesIt) {
    struct Case {
        const char* what;
        std::function<void()> write;
        std::optional<std::string> gold_keys;  // GOLD's keys once written; nullopt: gone
        const char* key_held;
    };
    const std::vector<Case> cases = {
        {"the runtime's put",
         [&] { store().put(store().class_database(), encode_class(gold("NEW"))); }, "NEW", "NEW"},
        {"the module's delete of the record it read",
         [&] {
             ASSERT_TRUE(module_read("GOLD").has_value());
             ASSERT_EQ(module_delete(), 1);
         },
         std::nullopt, "VIP"},
        {"the module's insert after SQL removed the record",
         [&] {
             const std::string schema = schema_of(store(), dir_.path() / "bbsclas.dat");
             ASSERT_EQ(
                 sqlite3_exec(store().connection(),
                              ("DELETE FROM " + schema + ".records WHERE key = 'GOLD'").c_str(),
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
             runtime().select_database(classes_);
             ASSERT_EQ(runtime().insert_record(encode_class(gold("INSERTED")).data()), 1);
             runtime().restore_database();
         },
         "INSERTED", "INSERTED"},
        {"SQL of the runtime's own on the connection",
         [&] {
             const std::string schema = schema_of(store(), dir_.path() / "bbsclas.dat");
             ASSERT_EQ(
                 sqlite3_exec(store().connection(),
                              ("DELETE FROM " + schema + ".records WHERE key = 'gold'").c_str(),
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
         },
         std::nullopt, "VIP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store().begin_night();
        expect_gold_keys("VIP", "VIP");  // the copy answers in this very transaction
        c.write();
        expect_gold_keys(c.gold_keys, c.key_held);
        EXPECT_EQ(module_read_keys("SILVER"), "CHAT");
        store().end_night(false);
        expect_gold_keys("VIP", "VIP");
    }
}

// A batch is a savepoint inside the open transaction: rolled back, the classes are as before it,
// and a write before the batch stays.
TEST_F(ClassCacheTest, ARolledBackBatchLeavesTheClassesAsBeforeIt) {
    for (const bool in_night : {false, true}) {
        SCOPED_TRACE(in_night ? "in a night" : "outside a night");
        if (in_night)
            store().begin_night();
        expect_gold_keys("VIP", "VIP");
        store().put(store().class_database(),
                    encode_class(ClassFields{.name = "SILVER", .keys = "BEFORE"}));
        {
            auto batch = store().transaction();
            store().put(store().class_database(), encode_class(gold("BATCH")));
            expect_gold_keys("BATCH", "BATCH");
        }
        expect_gold_keys("VIP", "VIP");
        EXPECT_EQ(module_read_keys("SILVER"), "BEFORE");
        if (in_night)
            store().end_night(true);
        else
            store().commit();
        expect_gold_keys("VIP", "VIP");
        EXPECT_EQ(module_read_keys("SILVER"), "BEFORE");
        testing::put_class(runtime(), ClassFields{.name = "SILVER", .keys = "CHAT"});
    }
}

// A commit moves the file's data version, and the next transaction makes the copy again; each
// change is first asked about in the very spelling asked last before it.
TEST_F(ClassCacheTest, ACommittedWriteIsSeenByEveryLaterTransaction) {
    struct Case {
        const char* what;
        std::function<void(const std::string& keys)> commit_gold;
        bool gold_removed;
    };
    std::unique_ptr<Runtime> second;
    const std::vector<Case> cases = {
        {"through this runtime, outside a night",
         [&](const std::string& keys) { testing::put_class(runtime(), gold(keys)); }, false},
        {"through this runtime, in a night that is kept",
         [&](const std::string& keys) {
             store().begin_night();
             store().put(store().class_database(), encode_class(gold(keys)));
             store().end_night(true);
         },
         false},
        {"through a second connection of this process",
         [&](const std::string& keys) {
             second = make_runtime();
             testing::put_class(*second, gold(keys));
             second.reset();
         },
         false},
        {"removed by the module on a second connection",
         [&](const std::string&) {
             second = make_runtime();
             DatabaseHandle classes =
                 second->open_database("bbsclas.dat", class_layout::size, 0, 0);
             uint8_t record[class_layout::size] = {};
             second->select_database(classes);
             ASSERT_EQ(second->read_record(record, "GOLD", 0, read_equal, 0), 1);
             ASSERT_EQ(second->delete_record(), 1);
             second->restore_database();
             second.reset();
         },
         true},
        {"by another process",
         [&](const std::string& keys) { ASSERT_EQ(writer_.put_gold(keys), "kept"); }, false},
    };
    std::optional<std::string> keys = "VIP";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto all_see = [&] {
            EXPECT_EQ(holds("GOLD", keys.value_or("VIP")), keys ? 1 : 0);
            expect_gold_keys(keys, keys.value_or("VIP"));  // asks for "GOLD" last
        };
        all_see();         // the copy is made, or answers
        store().commit();  // the transaction that read it ends
        const std::string new_keys = keys.value_or("VIP") + "X";
        c.commit_gold(new_keys);
        keys = c.gold_removed ? std::nullopt : std::optional<std::string>(new_keys);
        all_see();
        store().commit();
        all_see();
    }
}

// A read takes the file's shared lock until the transaction ends, and the copy's answer must hold
// it too: else another process could commit to the file in the middle of a night, and a read of
// SQL (a walk of the classes, a class the copy could not hold) would see what the copy does not.
TEST_F(ClassCacheTest, WhileATransactionHasReadAClassNoOtherProcessCommitsToTheFile) {
    expect_gold_keys("VIP", "VIP");
    store().commit();
    store().begin_night();
    expect_gold_keys("VIP", "VIP");
    EXPECT_THAT(writer_.put_gold("LATE"), HasSubstr("bbsclas.dat is locked by another process"));
    expect_gold_keys("VIP", "VIP");
    store().end_night(false);
    EXPECT_EQ(writer_.put_gold("LATE"), "kept");
    expect_gold_keys("LATE", "LATE");
}

// The first read of a transaction waits for the lock as SQL's would, and says so in the same
// words when it cannot have it.
TEST_F(ClassCacheTest, AClassFileLockedAtATransactionsFirstReadIsReportedAsSqlReportsIt) {
    expect_gold_keys("VIP", "VIP");
    store().commit();
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((dir_.path() / "bbsclas.dat").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto message_of = [](const std::function<void()>& read) {
        try {
            read();
        } catch (const HostError& error) {
            return std::string(error.what());
        }
        return std::string("(no error)");
    };
    EXPECT_EQ(message_of([&] { module_read("GOLD"); }),
              "read_record: the record cannot be read: bbsclas.dat is locked by another process; "
              "waited 200 ms");
    runtime().restore_database();  // the failed read left its select in place
    EXPECT_EQ(message_of([&] { holds("GOLD", "VIP"); }),
              "find: the record cannot be read: bbsclas.dat is locked by another process; waited "
              "200 ms");
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    expect_gold_keys("VIP", "VIP");
}

// What the module reads from the copy is its "read last" for delete_record as a read of SQL's
// would be, and a walk of the class file between equal reads goes as ever.
TEST_F(ClassCacheTest, TheCopysAnswersSetTheRecordReadLastAndLeaveTheWalkAlone) {
    testing::put_class(runtime(), ClassFields{.name = "BRONZE"});
    store().begin_night();
    ASSERT_TRUE(module_read("silver").has_value());
    ASSERT_FALSE(module_read("NONE").has_value());
    EXPECT_EQ(module_delete(), 0) << "a miss of the copy left a record to delete";

    std::vector<std::string> walked;
    uint8_t record[class_layout::size] = {};
    runtime().select_database(classes_);
    int16_t found = runtime().read_record(record, nullptr, 0, read_first, 0);
    runtime().restore_database();
    while (found != 0) {
        walked.push_back(decode_class(record).name);
        ASSERT_TRUE(module_read("gold").has_value());  // an equal read between steps
        runtime().select_database(classes_);
        found = runtime().read_record(record, record, 0, read_first_greater, 0);
        runtime().restore_database();
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"BRONZE", "GOLD", "SILVER"}));

    ASSERT_EQ(module_read_keys("gold"), "VIP");
    EXPECT_EQ(module_delete(), 1);
    EXPECT_FALSE(module_read("GOLD").has_value());
    EXPECT_EQ(module_delete(), 0);
    EXPECT_EQ(module_read_keys("SILVER"), "CHAT");
    store().end_night(true);
    EXPECT_FALSE(testing::stored_class(runtime(), "GOLD").has_value());
    EXPECT_TRUE(testing::stored_class(runtime(), "BRONZE").has_value());
}

// Once made, the copy answers the module's reads and the key tests of a transaction without SQL;
// each new transaction asks SQL once, for the lock and the file's data version.
TEST_F(ClassCacheTest, OnceMadeTheCopyAnswersWithoutSql) {
    expect_gold_keys("VIP", "VIP");
    store().commit();
    const std::string schema = schema_of(store(), dir_.path() / "bbsclas.dat");
    ASSERT_FALSE(schema.empty());
    StatementCounter statements(store().connection(), schema);
    store().begin_night();
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(holds("GOLD", "VIP"), 1);
        EXPECT_EQ(holds("SILVER", "VIP"), 0);
        EXPECT_EQ(module_read_keys("Silver"), "CHAT");
        EXPECT_FALSE(module_read("COPPER").has_value());
    }
    EXPECT_EQ(statements.count(), 1);
    store().end_night(false);
}

// A letter followed by a number, appended piece by piece: GCC 12 in release builds takes
// "text" + string for an overlapping copy.
std::string numbered(const char* prefix, size_t number) {
    std::string text = prefix;
    text += std::to_string(number);
    return text;
}

// A class file too large to hold in memory is read through SQL, record by record, and once it
// is small again the copy answers again.
TEST_F(ClassCacheTest, AClassFileTooLargeToHoldIsReadThroughSql) {
    const size_t classes = RecordCache::most_records + 10;
    {
        auto batch = store().transaction();
        for (size_t i = 0; i < classes; ++i)
            store().put(
                store().class_database(),
                encode_class(ClassFields{.name = numbered("C", i), .keys = numbered("K", i)}));
        batch.commit();
    }
    const std::string schema = schema_of(store(), dir_.path() / "bbsclas.dat");
    EXPECT_EQ(module_read_keys("c0"), "K0");  // the copy is tried, and given up
    {
        StatementCounter statements(store().connection(), schema);
        for (const size_t i : {classes / 2, classes - 1})
            EXPECT_EQ(module_read_keys(numbered("c", i)), numbered("K", i));
        EXPECT_EQ(holds(numbered("C", classes - 1), numbered("K", classes - 1)), 1);
        EXPECT_FALSE(module_read(numbered("C", classes)).has_value());
        expect_gold_keys("VIP", "VIP");
        EXPECT_GT(statements.count(), 0) << "a file this large was held in memory";
    }

    ASSERT_EQ(sqlite3_exec(store().connection(),
                           ("DELETE FROM " + schema + ".records WHERE key LIKE 'C%'").c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    store().commit();
    expect_gold_keys("VIP", "VIP");
    StatementCounter statements(store().connection(), schema);
    expect_gold_keys("VIP", "VIP");
    EXPECT_EQ(statements.count(), 0);
}

uint32_t big_endian(const unsigned char* bytes, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

// Damages the first record in key order of a class file: its cell points at an overflow page far
// past the file's end. A class record (1392 bytes) does not fit in one B-tree cell; the rest of it
// lies on an overflow page.
void damage_first_class_record(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM "
                                 "sqlite_master WHERE name = 'records'",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    const int page_number = sqlite3_column_int(stmt, 0);
    const int page_size = sqlite3_column_int(stmt, 1);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    ASSERT_GT(page_number, 1);

    std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
    const auto page_offset = static_cast<std::streamoff>(page_number - 1) * page_size;
    std::vector<unsigned char> page(static_cast<size_t>(page_size));
    bytes.seekg(page_offset);
    bytes.read(reinterpret_cast<char*>(page.data()), page_size);
    ASSERT_TRUE(bytes.good());
    ASSERT_EQ(page[0], 0x0a) << "the records are not all on one leaf page";
    const uint32_t cell = big_endian(&page[8], 2);  // the first cell, of the least key
    uint64_t payload = 0;
    size_t at = cell;
    do {
        payload = (payload << 7) | (page[at] & 0x7f);
    } while ((page[at++] & 0x80) != 0);
    // SQLite's rule for the part of an index cell's payload that stays on its page.
    const uint64_t usable = static_cast<uint64_t>(page_size);
    const uint64_t most_local = (usable - 12) * 64 / 255 - 23;
    const uint64_t least_local = (usable - 12) * 32 / 255 - 23;
    ASSERT_GT(payload, most_local);
    uint64_t local = least_local + (payload - least_local) % (usable - 4);
    if (local > most_local)
        local = least_local;
    const size_t pointer = at + static_cast<size_t>(local);
    page[pointer] = 0x0f;
    page[pointer + 1] = page[pointer + 2] = page[pointer + 3] = 0xff;
    bytes.seekp(page_offset);
    bytes.write(reinterpret_cast<const char*>(page.data()), page_size);
    ASSERT_TRUE(bytes.good());
}

// What a connection of its own finds of a key in a class file: the record's keys, "(none)", or
// the failure's message.
std::string sql_reads_keys(const std::filesystem::path& file, const std::string& key) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    std::string seen;
    if (sqlite3_prepare_v2(db, "SELECT data FROM records WHERE key = ?1", -1, &stmt, nullptr) !=
        SQLITE_OK)
        return sqlite3_errmsg(db);
    sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    const int result = sqlite3_step(stmt);
    if (result == SQLITE_ROW)
        seen = decode_class(static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 0))).keys;
    else if (result == SQLITE_DONE)
        seen = "(none)";
    else
        seen = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return seen;
}

// A damaged class file cannot be held: every read answers as SQL's does, each damaged record's
// failing and naming the file, every other record found.
TEST_F(ClassCacheTest, ADamagedClassFileAnswersEachReadAsSqlDoes) {
    testing::put_class(runtime(), ClassFields{.name = "AAA", .keys = "FIRST"});
    runtime_.reset();
    const std::filesystem::path file = dir_.path() / "bbsclas.dat";
    damage_first_class_record(file);
    runtime_ = make_runtime();
    classes_ = runtime().open_database("bbsclas.dat", class_layout::size, 0, 0);
    auto module_sees = [&](const std::string& key) {
        try {
            auto keys = module_read_keys(key);
            return keys ? *keys : std::string("(none)");
        } catch (const HostError& error) {
            runtime().restore_database();  // the failed read left its select in place
            return std::string(error.what());
        }
    };
    auto key_test_sees = [&](const std::string& class_name) {
        try {
            return holds(class_name, "CHAT") == 1 ? std::string("CHAT") : std::string("not CHAT");
        } catch (const HostError& error) {
            return std::string(error.what());
        }
    };
    int damaged = 0;
    for (int round = 0; round < 2; ++round) {  // the second after failed attempts at a copy
        for (const std::string key : {"AAA", "GOLD", "SILVER", "NONE"}) {
            SCOPED_TRACE(key);
            const std::string sql = sql_reads_keys(file, key);
            if (sql == "database disk image is malformed") {
                ++damaged;
                EXPECT_EQ(module_sees(key),
                          "read_record: the record cannot be read: bbsclas.dat: " + sql);
                EXPECT_EQ(key_test_sees(key),
                          "find: the record cannot be read: bbsclas.dat: " + sql);
            } else {
                EXPECT_EQ(module_sees(key), sql);
                EXPECT_EQ(key_test_sees(key), sql == "CHAT" ? "CHAT" : "not CHAT");
            }
        }
    }
    EXPECT_GE(damaged, 2) << "the damage went unnoticed";
    EXPECT_EQ(sql_reads_keys(file, "SILVER"), "CHAT") << "the damage reached every record";
}

}  // namespace
}  // namespace zantok

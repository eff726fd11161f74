// The keyed record files on a temporary BBS: reads, inserts, deletes, selection, walks, nights.
#include "runtime/keyed_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/ascii_case.h"
#include "runtime/mail_store.h"
#include "runtime/records.h"
#include "runtime/runtime.h"
#include "tests/support/attached_schema.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/bbs_records.h"
#include "tests/support/held_lock.h"
#include "tests/support/snapshot_changes.h"
#include "tests/support/sqlite_file_checks.h"

namespace zantok {
namespace {

using ::testing::HasSubstr;
using testing::HeldLock;
using testing::integrity_ok;
using ::testing::Not;
using testing::page_size_of;
using testing::run_sql_elsewhere;
using testing::schema_of;
using testing::TempDir;

// The four bytes of the number written at value_offset end the record exactly: 48 + 4 = 52. If
// either constant changes, the other has to follow, or write_i32 in ledger_record writes past the
// end of the vector.
constexpr int16_t ledger_length = 52;
constexpr size_t value_offset = 48;

// A record of a 52-byte file: the key at the start, a number at offset 48 to tell versions apart.
RecordBytes ledger_record(const std::string& key, int32_t value) {
    // The record starts as zeros, so whatever follows the key is zero up to the number. Two
    // records made from the same arguments are therefore equal byte for byte, which the test that
    // reopens a file relies on when it compares whole records.
    RecordBytes record(ledger_length, 0);
    // At most 29 of the 30 key bytes are filled, so byte 29 stays zero and ends the key. A longer
    // name is cut without a word: two names alike in their first 29 characters would make the same
    // key.
    memcpy(record.data(), key.data(), std::min<size_t>(key.size(), 29));
    write_i32(record.data(), value_offset, value);
    return record;
}

AccountFields account(const std::string& user_id, const std::string& class_name = "") {
    return {.user_id = user_id, .class_name = class_name};
}

// Reads the key back out of a record of whatever kind. The look is bounded at 30 bytes, so a key
// field filled to its last byte, with no zero in it, gives 30 characters and does not run into the
// bytes behind it.
std::string key_of(const uint8_t* record) {
    return std::string(reinterpret_cast<const char*>(record),
                       strnlen(reinterpret_cast<const char*>(record), 30));
}

// Rows in the records table of a file, seen by a connection of its own.
int64_t rows_seen_elsewhere(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    // The count starts at -1, so a file that cannot be opened, or has no records table, is told
    // apart from one whose table is empty and gives 0. Tests that expect 0 thus also prove that
    // the file and its table exist.
    int64_t rows = -1;
    // A second connection sees what has been committed and nothing else. That is what makes this
    // count a test of commits: a write still waiting in the store's open transaction is visible
    // through the store and missing here.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM records", -1, &stmt, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            rows = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close_v2(db);
    return rows;
}

// The schema names attached to the store's connection, main first.
std::vector<std::string> attached_schemas(KeyedStore& store) {
    std::vector<std::string> names;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(store.connection(), "PRAGMA database_list", -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW)
        names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
    sqlite3_finalize(stmt);
    return names;
}

// A temporary BBS with one runtime on it. The helpers below go the way a module goes, with select,
// operation and restore around each call, while store() gives the host's direct way to the same
// files; the tests mix both on purpose.
class KeyedStoreTest : public ::testing::Test {
  protected:
    // By the time this body runs, the members have their initial values, so reopen() already finds
    // the directory made and busy_timeout_ set to the runtime's default.
    KeyedStoreTest() { reopen(); }

    void reopen() {
        // The old runtime goes before the new one is made, so the two never have the files open
        // together. Whatever it had not committed is lost, and handles taken from it mean nothing
        // to its successor: a test that reopens has to open its files again.
        runtime_.reset();
        RuntimeOptions options;
        options.directory = dir_.path();
        options.busy_timeout = busy_timeout_;
        runtime_ = std::make_unique<Runtime>(options);
    }
    Runtime& runtime() { return *runtime_; }
    KeyedStore& store() { return runtime_->store(); }
    std::filesystem::path path_of(const std::string& name) const { return dir_.path() / name; }

    // One read of the module's kind: select, read_record, restore. The key of the record read,
    // or nullopt; a miss must leave the buffer as it was.
    std::optional<std::string> read(DatabaseHandle file, int16_t operation, const void* key,
                                    uint8_t* buffer = nullptr) {
        // The buffer is filled with 0xAB, not zeros, so that a miss that cleared it would show as
        // a change. A caller that passes a buffer of its own must give it at least the file's
        // record length, since that many bytes are copied and compared.
        std::vector<uint8_t> own(store().record_length_of(file), 0xAB);
        uint8_t* into = buffer != nullptr ? buffer : own.data();
        std::vector<uint8_t> before(into, into + own.size());
        runtime().select_database(file);
        // Zero means that nothing was found; any other answer means that the record now stands in
        // the buffer. The key may be null for read_first, which takes no key.
        int16_t found = runtime().read_record(into, key, 0, operation, 0);
        runtime().restore_database();
        if (found == 0) {
            EXPECT_EQ(std::vector<uint8_t>(into, into + own.size()), before)
                << "a read that found nothing changed the buffer";
            return std::nullopt;
        }
        return key_of(into);
    }
    std::optional<std::string> read(DatabaseHandle file, int16_t operation,
                                    const std::string& key) {
        // The text is 31 zero bytes and at most 30 are copied in, so the key handed on ends in a
        // zero whatever its length. The pointer overload above adds no such ending, which lets a
        // test pass a bare 30-byte key field.
        std::vector<char> text(31, 0);
        memcpy(text.data(), key.data(), std::min<size_t>(key.size(), 30));
        return read(file, operation, text.data());
    }

    // Inserts as the module does: 1 when the record was added, 0 when its key was there already.
    // If insert_record throws, the restore below is not reached and the file stays selected; a
    // test that goes on after such a failure has to restore it itself.
    int16_t insert(DatabaseHandle file, const RecordBytes& record) {
        runtime().select_database(file);
        int16_t added = runtime().insert_record(record.data());
        runtime().restore_database();
        return added;
    }

    std::vector<std::string> keys_in(DatabaseHandle file) {
        std::vector<std::string> keys;
        // The keys come in the order for_each visits the records, which is key order without
        // regard to case. Callers compare with exact vectors, so they check this order as well as
        // the contents.
        store().for_each(file, [&](const uint8_t* record) { keys.push_back(key_of(record)); });
        return keys;
    }

    // Declared before runtime_, and so destroyed after it: the runtime closes its files while the
    // directory still exists.
    TempDir dir_;
    std::chrono::milliseconds busy_timeout_ = RuntimeOptions{}.busy_timeout;
    std::unique_ptr<Runtime> runtime_;
};

TEST_F(KeyedStoreTest, ReadsByEqualFirstGreaterAndFirstKeyIgnoringCase) {
    DatabaseHandle file = store().open("zantok.dat", ledger_length);
    for (const char* key : {"bob", "Alice", "CAROL"}) store().put(file, ledger_record(key, 1));

    struct Case {
        int16_t operation;
        std::string key;
        std::optional<std::string> found;
    };
    // The stored keys stand in the order Alice, bob, CAROL. An equal read wants the whole key, so
    // "ali" finds nothing. First greater is strict: "ALICE" passes over Alice and finds bob, while
    // "b" is less than "bob" and finds it. Operation read_first ignores the key it is given, so
    // "zzz" still gives Alice.
    const Case cases[] = {
        {read_equal, "alice", "Alice"},           {read_equal, "BOB", "bob"},
        {read_equal, "Carol", "CAROL"},           {read_equal, "dave", std::nullopt},
        {read_equal, "ali", std::nullopt},        {read_first_greater, "", "Alice"},
        {read_first_greater, "ALICE", "bob"},     {read_first_greater, "b", "bob"},
        {read_first_greater, "Bob", "CAROL"},     {read_first_greater, "carol", std::nullopt},
        {read_first_greater, "zz", std::nullopt}, {read_first, "zzz", "Alice"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read(file, c.operation, c.key), c.found)
            << "operation " << c.operation << " with key \"" << c.key << "\"";
    EXPECT_EQ(read(file, read_first, nullptr), "Alice") << "operation 12 needs no key at all";
}

// On a file without records the three operations answer with a plain miss, not an error. The read
// helper also checks, for each of them, that the buffer was left as it was.
TEST_F(KeyedStoreTest, ReadOnAnEmptyFileFindsNothing) {
    DatabaseHandle file = store().open("zantok.dat", ledger_length);
    EXPECT_EQ(read(file, read_first, nullptr), std::nullopt);
    EXPECT_EQ(read(file, read_first_greater, ""), std::nullopt);
    EXPECT_EQ(read(file, read_equal, "x"), std::nullopt);
}

TEST_F(KeyedStoreTest, KeyIsTakenFromTheKeyBufferBoundedByTheKeyLength) {
    // A key field filled to its last byte, with no terminator inside the 30 bytes: the read may
    // look at those 30 bytes only (a heap buffer of exactly 30, so that a longer look is caught).
    DatabaseHandle file = store().open("zantok.dat", ledger_length);
    RecordBytes full(ledger_length, 0);
    memset(full.data(), 'Z', 30);
    store().put(file, full);
    auto key = std::make_unique<char[]>(30);
    memset(key.get(), 'z', 30);
    EXPECT_EQ(read(file, read_equal, key.get()), std::string(30, 'Z'));

    // The rest of a record used as its own key does not count: the snapshot is the walk's key.
    RecordBytes probe = ledger_record("Alice", 7);
    // The filling starts at byte 31, beyond the 30 bytes of the key field, and the key itself ends
    // at the zero after "Alice". A whole record can therefore be handed in as the key, and the
    // name at its start is what counts.
    memset(probe.data() + 31, 'Q', 20);
    store().put(file, ledger_record("Alice", 1));
    EXPECT_EQ(read(file, read_equal, probe.data()), "Alice");
}

// Keys that differ only in letter case are duplicates. The second insert answers 0 and throws
// nothing, and the first record stands as it was, with its spelling "ALICE" and its number 1. The
// count of 2 is ALICE and bob.
TEST_F(KeyedStoreTest, InsertRefusesADuplicateKeyAndReportsItToTheAuditTrail) {
    DatabaseHandle file = store().open("zantok.dat", ledger_length);
    EXPECT_EQ(insert(file, ledger_record("ALICE", 1)), 1);
    EXPECT_EQ(insert(file, ledger_record("alice", 2)), 0);
    EXPECT_EQ(insert(file, ledger_record("bob", 3)), 1);

    auto alice = store().find(file, "Alice");
    ASSERT_TRUE(alice.has_value());
    EXPECT_EQ(key_of(alice->data()), "ALICE") << "the refused insert overwrote the record";
    EXPECT_EQ(read_i32(alice->data(), value_offset), 1);
    EXPECT_EQ(store().count(file), 2);

    std::string audit = testing::read_text(path_of("AUDIT.LOG"));
    EXPECT_NE(audit.find("Duplicate key refused"), std::string::npos) << audit;
    EXPECT_NE(audit.find("zantok.dat"), std::string::npos) << audit;
    // The search minds letter case, and the record kept is spelled "ALICE". The audit line
    // therefore has to give the key as the refused insert spelled it.
    EXPECT_NE(audit.find("alice"), std::string::npos) << audit;
}

TEST_F(KeyedStoreTest, DeleteRemovesTheRecordReadLastAndNothingElse) {
    DatabaseHandle file = store().open("zantok.dat", ledger_length);
    for (const char* key : {"Alice", "bob", "CAROL"}) store().put(file, ledger_record(key, 1));
    // A delete takes no key: it removes the record that the last read of the selected file found.
    // The lambda selects the file itself, so the steps below differ only in which reads came
    // before it.
    auto delete_now = [&] {
        runtime().select_database(file);
        int16_t removed = runtime().delete_record();
        runtime().restore_database();
        return removed;
    };

    EXPECT_EQ(delete_now(), 0) << "nothing was read yet";
    ASSERT_EQ(read(file, read_equal, "BOB"), "bob");
    EXPECT_EQ(delete_now(), 1);
    EXPECT_EQ(keys_in(file), (std::vector<std::string>{"Alice", "CAROL"}));
    EXPECT_EQ(delete_now(), 0) << "the record read last is gone already";

    ASSERT_EQ(read(file, read_first, nullptr), "Alice");
    ASSERT_EQ(read(file, read_equal, "dave"), std::nullopt);
    // The miss on "dave" takes away the standing that the read of Alice had given. If it did not,
    // this delete would remove Alice, a record the module did not ask for last.
    EXPECT_EQ(delete_now(), 0) << "a read that found nothing leaves nothing to delete";

    // The record read last is that file's own: reading another file in between changes nothing.
    DatabaseHandle other = store().open("other.dat", ledger_length);
    store().put(other, ledger_record("x", 1));
    ASSERT_EQ(read(file, read_equal, "carol"), "CAROL");
    ASSERT_EQ(read(other, read_equal, "x"), "x");
    // CAROL was read before "x" was read from the other file, yet she is the one that goes. The
    // record read last is remembered for each file by itself, so selecting this file again brings
    // its own back into force.
    EXPECT_EQ(delete_now(), 1);
    EXPECT_EQ(keys_in(file), (std::vector<std::string>{"Alice"}));
    EXPECT_EQ(keys_in(other), (std::vector<std::string>{"x"}));
}

// Selections form a stack. With second selected on top of first, an insert goes to second; after
// one restore the next insert goes to first; a restore with nothing left on the stack is refused
// with a HostError.
TEST_F(KeyedStoreTest, SelectAndRestoreNestAndAnUnmatchedRestoreIsAnError) {
    DatabaseHandle first = store().open("first.dat", ledger_length);
    DatabaseHandle second = store().open("second.dat", ledger_length);
    runtime().select_database(first);
    runtime().select_database(second);
    runtime().insert_record(ledger_record("into-second", 1).data());
    runtime().restore_database();
    runtime().insert_record(ledger_record("into-first", 1).data());
    runtime().restore_database();
    EXPECT_EQ(keys_in(first), (std::vector<std::string>{"into-first"}));
    EXPECT_EQ(keys_in(second), (std::vector<std::string>{"into-second"}));

    try {
        runtime().restore_database();
        FAIL() << "a restore without a select was accepted";
    } catch (const HostError& error) {
        EXPECT_NE(std::string(error.what()).find("no database is selected"), std::string::npos)
            << error.what();
    }
    uint8_t buffer[ledger_length] = {};
    // With the stack empty, a read, an insert and a delete must each stop with the same complaint.
    // The buffer serves as record and as key, because none of them should get far enough to look
    // at it.
    for (auto operation : std::vector<std::function<void()>>{
             [&] { runtime().read_record(buffer, buffer, 0, read_first, 0); },
             [&] { runtime().insert_record(buffer); }, [&] { runtime().delete_record(); }}) {
        try {
            operation();
            FAIL() << "a keyed operation ran with no file selected";
        } catch (const HostError& error) {
            EXPECT_NE(std::string(error.what()).find("no database is selected"), std::string::npos)
                << error.what();
        }
    }
}

// Each operation is refused with a HostError whose text holds every expected piece.
TEST_F(KeyedStoreTest, RefusedOperationsSayWhatAndWhere) {
    testing::write_text(path_of("notes.dat"), "this is a text file, not a keyed file\n");
    {
        // A sound SQLite database that has a table, but not the one a keyed file has. It tells
        // apart two refusals: a file that is no database at all, like notes.dat, and a database
        // that is something else.
        sqlite3* db = nullptr;
        sqlite3_open(path_of("foreign.dat").c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE things(a, b)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    // The file is made with records of 60 bytes and its handle closed at once. The handle serves
    // later as a closed one, and the file as one whose kept record length, 60, contradicts the 52
    // asked for.
    DatabaseHandle closed = store().open("sixty.dat", 60);
    store().close(closed);
    DatabaseHandle open = store().open("open.dat", ledger_length);
    uint8_t buffer[ledger_length] = {};

    struct Case {
        const char* what;
        std::function<void()> operation;
        std::vector<std::string> pieces;
    };
    // The pieces are what a reader of the message needs to act on it: the file's name and, where
    // lengths disagree, both numbers. Operation 7 and key 1 are refused after a select, so those
    // two cases leave a file selected behind them.
    const std::vector<Case> cases = {
        {"reopen with another record length",
         [&] { store().open("sixty.dat", ledger_length); },
         {"sixty.dat", "60", "52"}},
        {"second open with another record length while open",
         [&] { runtime().open_database("open.dat", 60, 0, 0); },
         {"open.dat", "52", "60"}},
        {"account database with another record length",
         [&] { store().open("accounts.dat", 52); },
         {"accounts.dat", "338"}},
        {"a text file", [&] { store().open("notes.dat", ledger_length); }, {"notes.dat"}},
        {"an SQLite file of other tables",
         [&] { store().open("foreign.dat", ledger_length); },
         {"foreign.dat", "not a keyed file"}},
        {"a directory part", [&] { store().open("sub/zantok.dat", ledger_length); }, {"sub/"}},
        {"a parent directory", [&] { store().open("..", ledger_length); }, {".."}},
        {"a file above", [&] { store().open("../zantok.dat", ledger_length); }, {"../"}},
        {"no record length", [&] { store().open("zero.dat", 0); }, {"zero.dat", "0"}},
        {"operation 7",
         [&] {
             runtime().select_database(open);
             runtime().read_record(buffer, buffer, 0, 7, 0);
         },
         {"operation 7"}},
        {"key number 1",
         [&] {
             runtime().select_database(open);
             runtime().read_record(buffer, buffer, 1, read_equal, 0);
         },
         {"open.dat", "key 1"}},
        {"a closed handle", [&] { runtime().select_database(closed); }, {"not that of an open"}},
        {"the host's account handle",
         [&] { runtime().close_database(runtime().variables().account_database); },
         {"accounts.dat"}},
    };
    for (const Case& c : cases) {
        try {
            c.operation();
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const HostError& error) {
            for (const std::string& piece : c.pieces)
                EXPECT_NE(std::string(error.what()).find(piece), std::string::npos)
                    << c.what << ": " << error.what();
        }
        // Each pass takes one selection off the stack, and the HostError of a restore with none
        // left ends the loop. Without this, a file left selected by one case would still be
        // selected in the next.
        while (true) {  // undo a select that a case made before its error
            try {
                runtime().restore_database();
            } catch (const HostError&) {
                break;
            }
        }
    }
    // A refusal must not repair, convert or extend the file it refuses, and opening a name with a
    // directory part must not make the directory.
    EXPECT_EQ(testing::read_text(path_of("notes.dat")), "this is a text file, not a keyed file\n")
        << "the refused file was changed";
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "sub"));
    // The refusals left the store fully usable.
    store().put(open, ledger_record("after", 1));
    EXPECT_EQ(read(open, read_equal, "after"), "after");
}

// The account database is made with large pages for the night's read from end to end; one made
// before, with SQLite's 4 KiB pages, is read and written as ever and keeps its pages.
TEST_F(KeyedStoreTest, AnAccountDatabaseOfEitherPageSizeWorks) {
    testing::put_account(runtime(), account("ALICE", "GOLD"));
    runtime().open_database("zantok.dat", ledger_length, 0, 0);
    store().class_database();
    // Commits what opening the files and the class database left pending, so that page_size_of,
    // which looks at the files, finds them written.
    store().commit();
    EXPECT_EQ(page_size_of(path_of("accounts.dat")), 65536);
    EXPECT_EQ(page_size_of(path_of("zantok.dat")), 4096);
    EXPECT_EQ(page_size_of(path_of("bbsclas.dat")), 4096);

    runtime_.reset();
    ASSERT_TRUE(run_sql_elsewhere(path_of("accounts.dat"), "PRAGMA page_size = 4096; VACUUM"));
    ASSERT_EQ(page_size_of(path_of("accounts.dat")), 4096);
    reopen();
    // The accounts run from USER1000 to USER1299, so "user1299" below is the last one written.
    // With ALICE, who came through the VACUUM, they make the 301 counted, and they spread over
    // many of the small pages.
    for (int i = 0; i < 300; ++i)
        testing::put_account(runtime(), account("USER" + std::to_string(1000 + i), "GOLD"));
    reopen();
    EXPECT_EQ(read(store().account_database(), read_first, ""), "ALICE");
    EXPECT_EQ(read(store().account_database(), read_equal, "user1299"), "USER1299");
    EXPECT_EQ(store().count(store().account_database()), 301);
    EXPECT_EQ(page_size_of(path_of("accounts.dat")), 4096);
    EXPECT_TRUE(integrity_ok(path_of("accounts.dat")));
}

// The account database's large pages are counted as they are: a batch that writes some 10 MB of
// accounts to a new file goes to the file as the cache fills, which holds a few MiB.
TEST_F(KeyedStoreTest, ANewAccountDatabaseCachesNoMoreThanItsCacheHolds) {
    {
        auto batch = store().transaction();
        // At 338 bytes an account, 30000 of them come to 10,140,000 bytes, more than the 8,388,608
        // allowed below. A cache that kept the whole batch in memory would therefore go over the
        // limit.
        for (int i = 0; i < 30000; ++i)
            testing::put_account(runtime(), account("USER" + std::to_string(100000 + i)));
        // Measured before the commit, while the batch still has pages that are written to and not
        // yet kept. Afterwards the figure would say nothing about how far the cache grew under the
        // load.
        const int used = testing::cache_bytes_in_use(store().connection());
        ASSERT_GE(used, 0);
        EXPECT_LT(used, 8 << 20) << "bytes in SQLite's caches";
        batch.commit();
    }
    EXPECT_EQ(page_size_of(path_of("accounts.dat")), 65536);
    EXPECT_EQ(store().count(store().account_database()), 30000);
}

// The class file's key is 16 bytes long and the other two have keys of 30. The ledger's record is
// compared whole after a reopen, so its bytes behind the key have to survive as well as the key.
TEST_F(KeyedStoreTest, CreatesFilesThatKeepTheirRecordsAndLength) {
    DatabaseHandle ledger = runtime().open_database("zantok.dat", ledger_length, 0, 0);
    EXPECT_EQ(store().name_of(ledger), "zantok.dat");
    EXPECT_EQ(store().key_length_of(ledger), 30);
    EXPECT_EQ(store().key_length_of(store().class_database()), 16);
    EXPECT_EQ(store().key_length_of(store().account_database()), 30);
    EXPECT_EQ(runtime().variables().account_database, store().account_database());
    // No commit follows this insert, and none is needed: a module's insert outside a night and a
    // batch is kept at once. That is why the record is still there after the close and the reopen.
    insert(ledger, ledger_record("Alice", 5));
    runtime().close_database(ledger);
    reopen();

    EXPECT_TRUE(std::filesystem::exists(path_of("accounts.dat")));
    EXPECT_TRUE(integrity_ok(path_of("zantok.dat")));
    EXPECT_TRUE(integrity_ok(path_of("accounts.dat")));
    ledger = runtime().open_database("zantok.dat", ledger_length, 0, 0);
    auto alice = store().find(ledger, "ALICE");
    ASSERT_TRUE(alice.has_value());
    EXPECT_EQ(*alice, ledger_record("Alice", 5));

    // Shows that integrity_ok can say no. Without a file that fails it, the two checks that passed
    // above would prove little.
    testing::write_text(path_of("garbage.dat"), std::string(4096, 'x'));
    EXPECT_FALSE(integrity_ok(path_of("garbage.dat")));
}

TEST_F(KeyedStoreTest, AFileOpenedTwiceSharesOneAttachmentUntilItsLastClose) {
    // The module and the host each get a handle of their own on the class file. What the host
    // writes is read through the module's handle, and closing the module's handle must leave the
    // host's working.
    DatabaseHandle module_side = runtime().open_database("bbsclas.dat", 1392, 0, 0);
    DatabaseHandle host_side = store().class_database();
    EXPECT_NE(module_side, host_side);
    testing::put_class(runtime(), ClassFields{.name = "GOLD", .keys = ""});
    EXPECT_EQ(read(module_side, read_equal, "gold"), "GOLD");
    runtime().close_database(module_side);
    EXPECT_EQ(read(host_side, read_equal, "gold"), "GOLD");

    DatabaseHandle a = store().open("zantok.dat", ledger_length);
    DatabaseHandle b = store().open("zantok.dat", ledger_length);
    store().put(a, ledger_record("shared", 1));
    EXPECT_TRUE(store().find(b, "shared").has_value());
    // Counted while both handles on zantok.dat are open. Closing a leaves the number as it is, and
    // closing b, the last handle, lowers it by one: the attachment belongs to the file and not to
    // a handle.
    size_t attached = attached_schemas(store()).size();
    store().close(a);
    EXPECT_EQ(attached_schemas(store()).size(), attached) << "detached while a handle was open";
    EXPECT_TRUE(store().find(b, "shared").has_value());

    runtime().select_database(b);
    // A file on the selection stack may not be closed, since the next keyed operation would go to
    // it. The refusal leaves the handle open, so the close after the restore succeeds.
    EXPECT_THROW(store().close(b), HostError) << "a selected file was closed";
    runtime().restore_database();
    store().close(b);
    EXPECT_EQ(attached_schemas(store()).size(), attached - 1);
    EXPECT_THROW(store().close(b), HostError) << "a handle was closed twice";

    // The store knows the two handles it found open last without looking through them all; the
    // one used before the last, once closed, is refused as any closed handle is.
    DatabaseHandle earlier = store().open("zantok.dat", ledger_length);
    DatabaseHandle later = store().open("zantok.dat", ledger_length);
    // The two finds make earlier and later the handles used last, with earlier the older of the
    // two. Closing it must also drop it from what the store remembers, or the select below would
    // be answered from memory and accepted.
    store().find(earlier, "shared");
    store().find(later, "shared");
    store().close(earlier);
    EXPECT_THROW(runtime().select_database(earlier), HostError) << "a closed handle was selected";
    EXPECT_TRUE(store().find(later, "shared").has_value());
    store().close(later);
    EXPECT_THROW(runtime().select_database(later), HostError) << "a closed handle was selected";
}

// The night's report knows each file by where the store keeps its name, until a file is closed
// for good: that place stays the same while files are opened and closed beside it, and the count
// of files closed moves exactly when one goes.
TEST_F(KeyedStoreTest, AFilesNameStaysWhereItIsUntilTheStoreClosesAFile) {
    // Gives the address of the name, not a copy. The comparisons below are between pointers, so
    // they fail if the store moves a name even though its text stays the same.
    auto name_of = [&](DatabaseHandle database) {
        runtime().select_database(database);
        const std::string* name = &store().selected_name("test");
        runtime().restore_database();
        return name;
    };
    DatabaseHandle ledger = store().open("zantok.dat", ledger_length);
    const std::string* ledger_name = name_of(ledger);
    const std::string* account_name = name_of(store().account_database());
    // Taken with the ledger and the account database open. Closing the second handle on zantok.dat
    // leaves the count, closing other.dat adds one, and closing the ledger's last handle adds
    // another, which gives detached + 2.
    const uint64_t detached = store().files_detached();

    DatabaseHandle other = store().open("other.dat", ledger_length);
    DatabaseHandle again = store().open("zantok.dat", ledger_length);
    EXPECT_EQ(name_of(again), ledger_name) << "a second handle on an open file";
    store().close(again);
    EXPECT_EQ(store().files_detached(), detached) << "a handle closed, the file still open";
    store().close(other);
    EXPECT_EQ(store().files_detached(), detached + 1);
    EXPECT_EQ(name_of(ledger), ledger_name);
    EXPECT_EQ(name_of(store().account_database()), account_name);
    // The old pointer is read here, before the ledger is closed. Once the count of closed files
    // has moved for its file, an address taken earlier may no longer be used.
    EXPECT_EQ(*ledger_name, "zantok.dat");
    store().close(ledger);
    EXPECT_EQ(store().files_detached(), detached + 2);
}

// Records the keyed operations the host reports, as text.
class RecordObserver final : public RuntimeObserver {
  public:
    // The record is null when the read found nothing, and the text then ends in "-". The key is
    // copied into the text at once, so nothing is kept of a pointer whose bytes may change after
    // the call.
    void record_read(const std::string& file, int16_t operation, const uint8_t* record) override {
        seen.push_back("read " + file + " " + std::to_string(operation) + " " +
                       (record != nullptr ? key_of(record) : "-"));
    }
    // A refused insert is reported too, with the record that was offered and not the one already
    // in the file: the test expects "BOB refused" although the file holds "Bob".
    void record_inserted(const std::string& file, const uint8_t* record, bool added) override {
        seen.push_back("insert " + file + " " + key_of(record) + (added ? " added" : " refused"));
    }
    void record_deleted(const std::string& file, const uint8_t* record) override {
        seen.push_back("delete " + file + " " + key_of(record));
    }
    std::vector<std::string> seen;
};

TEST_F(KeyedStoreTest, TheObserverHearsEachModuleOperationByTheFilesName) {
    DatabaseHandle ledger = runtime().open_database("zantok.dat", ledger_length, 0, 0);
    store().put(ledger, ledger_record("Alice", 1));
    RecordObserver observer;
    runtime().set_observer(&observer);
    read(ledger, read_equal, "alice");
    read(ledger, read_equal, "bob");
    insert(ledger, ledger_record("Bob", 2));
    insert(ledger, ledger_record("BOB", 3));
    read(ledger, read_first, nullptr);
    runtime().select_database(ledger);
    runtime().delete_record();
    // The first delete took Alice, so this one has nothing to remove. It is not reported, and the
    // list below has one delete line for the two calls.
    runtime().delete_record();
    runtime().restore_database();
    // With Alice gone, the first key greater than the empty one is Bob's.
    read(ledger, read_first_greater, "");
    store().put(ledger, ledger_record("Carol", 4));  // the host's own writes are not the module's
    // The observer is a local of this test and the runtime outlives it, so the runtime has to let
    // go of the pointer before the observer is destroyed.
    runtime().set_observer(nullptr);
    // The numbers are the operations as the module passes them: 5 for read_equal, 12 for
    // read_first and 8 for read_first_greater. Both puts are missing from the list, Alice's before
    // the observer was set and Carol's while it was.
    EXPECT_EQ(observer.seen, (std::vector<std::string>{
                                 "read zantok.dat 5 Alice",
                                 "read zantok.dat 5 -",
                                 "insert zantok.dat Bob added",
                                 "insert zantok.dat BOB refused",
                                 "read zantok.dat 12 Alice",
                                 "delete zantok.dat Alice",
                                 "read zantok.dat 8 Bob",
                             }));
}

// --- Walks --------------------------------------------------------------------------------------

class KeyedWalkTest : public KeyedStoreTest {
  protected:
    // Makes 40 accounts whose first letters jump about: i = 0 gives "Auser0", i = 1 gives
    // "huser1", i = 2 gives "Ouser2". After 26 steps the letters repeat, and the number at the end
    // keeps the names apart.
    KeyedWalkTest() {
        for (int i = 0; i < 40; ++i) {
            // Mixed case, inserted out of order.
            std::string id = std::string(1, static_cast<char>((i % 2 ? 'a' : 'A') + (i * 7) % 26)) +
                             "user" + std::to_string(i);
            testing::put_account(runtime(), account(id, "GOLD"));
            expected_.push_back(id);
        }
        // Sorted without regard to case, as the store orders its keys. Plain string order would
        // put the capitals before all the small letters, and a correct walk would seem wrong.
        std::sort(expected_.begin(), expected_.end(),
                  [](const std::string& a, const std::string& b) {
                      return strcasecmp(a.c_str(), b.c_str()) < 0;
                  });
        ledger_ = store().open("zantok.dat", ledger_length);
        // The ledger starts with an entry for the fourth user and no other. The walk that deletes
        // or inserts there thus finds a record to delete at one user and has to insert at the
        // rest.
        store().put(ledger_, ledger_record(expected_[3], 1));
        store().commit();
    }

    // The nightly walk: operation 12, then 8 with the snapshot itself as the key; between runs
    // after each record with the user-id just read.
    std::vector<std::string> walk(const std::function<void(const std::string&)>& between) {
        std::vector<std::string> seen;
        uint8_t snapshot[account_layout::size] = {};
        DatabaseHandle accounts = runtime().variables().account_database;
        runtime().select_database(accounts);
        int16_t found = runtime().read_record(snapshot, nullptr, 0, read_first, 0);
        runtime().restore_database();
        // The length limit stops a walk that goes round in circles. With 40 accounts it ends after
        // 41 visits at the latest, and the list then differs from the expected one, so the test
        // fails instead of running forever.
        while (found != 0 && seen.size() <= expected_.size()) {
            seen.push_back(key_of(snapshot));
            between(seen.back());
            runtime().select_database(accounts);
            // The snapshot is the key and the buffer at once. The key has to be taken out of it
            // before the next record is written over it, and after the last record the miss leaves
            // it as it was.
            found = runtime().read_record(snapshot, snapshot, 0, read_first_greater, 0);
            runtime().restore_database();
        }
        return seen;
    }

    std::vector<std::string> expected_;
    DatabaseHandle ledger_ = nullptr;
};

TEST_F(KeyedWalkTest, VisitsEveryRecordOnceInOrderWhateverHappensBetweenReads) {
    DatabaseHandle accounts = store().account_database();
    // Opened on the same file as accounts, but a handle of its own. Reads through it must not move
    // the walk that goes on through the other.
    DatabaseHandle second_handle = store().open("accounts.dat", account_layout::size);
    // The reads in between go to this buffer and not to the walk's snapshot. The snapshot is the
    // key of the next step, so writing to it would change the walk from outside.
    uint8_t other[account_layout::size] = {};
    auto read_into_other = [&](DatabaseHandle file, int16_t operation, const std::string& key) {
        runtime().select_database(file);
        runtime().read_record(other, key.c_str(), 0, operation, 0);
        runtime().restore_database();
    };

    struct Case {
        const char* what;
        std::function<void(const std::string&)> between;
    };
    // The walks run one after another on the same store, and what one case writes is there for the
    // next. That does no harm: the cases change ledger entries and credits, but none adds, removes
    // or renames an account, so the expected order holds for all of them.
    const std::vector<Case> cases = {
        {"nothing", [](const std::string&) {}},
        {"equal reads of another file, delete and insert there",
         [&](const std::string& at) {
             // The entry is deleted where there is one and inserted where there is none, so a
             // second walk with this step would undo the first. The ledger is selected while the
             // walk is between two reads of the accounts.
             uint8_t entry[ledger_length] = {};
             runtime().select_database(ledger_);
             if (runtime().read_record(entry, at.c_str(), 0, read_equal, 0) != 0)
                 runtime().delete_record();
             else
                 runtime().insert_record(ledger_record(at, 2).data());
             runtime().restore_database();
         }},
        {"equal reads of the same file elsewhere",
         [&](const std::string&) { read_into_other(accounts, read_equal, expected_.back()); }},
        {"first-greater reads of the same file elsewhere",
         [&](const std::string&) { read_into_other(accounts, read_first_greater, "M"); }},
        {"first reads of the same file",
         [&](const std::string&) { read_into_other(accounts, read_first, ""); }},
        {"first-greater reads through a second handle on the same file",
         [&](const std::string& at) { read_into_other(second_handle, read_first_greater, at); }},
        {"a commit", [&](const std::string&) { store().commit(); }},
        {"the record just visited rewritten",
         [&](const std::string& at) {
             // The record is written back with other credits and the same key. Its place in the
             // order does not change, so the walk must neither visit it again nor skip the one
             // behind it.
             auto record = store().find(accounts, at);
             write_i32(record->data(), account_layout::credits.offset, 99);
             store().put(accounts, *record);
         }},
        {"a class lookup by the host",
         [&](const std::string& at) {
             runtime().user_has_key(store().find(accounts, at)->data(), "K");
         }},
    };
    for (const Case& c : cases) EXPECT_EQ(walk(c.between), expected_) << c.what;
}

TEST_F(KeyedWalkTest, ARecordAddedAheadOfTheWalkIsVisitedAndOneBehindIsNot) {
    bool added = false;
    // Both accounts are added when the walk stands on the eleventh record. "0behind" sorts before
    // the letters, a place already passed; "zzz-ahead" sorts behind names such as those in
    // "zuser", so it comes last and makes the walk 41 records long.
    std::vector<std::string> seen = walk([&](const std::string& at) {
        if (added || at != expected_[10])
            return;
        added = true;
        testing::put_account(runtime(), account("0behind"));
        testing::put_account(runtime(), account("zzz-ahead"));
    });
    std::vector<std::string> wanted = expected_;
    wanted.push_back("zzz-ahead");
    EXPECT_EQ(seen, wanted);
}

// --- Previews -----------------------------------------------------------------------------------

// The mail service's look at the addressee the walk has just read is answered from the walk's own
// row: whatever changed the record since the read, the look finds what SQL finds now.
TEST_F(KeyedWalkTest, ALookAtTheRecordTheWalkStandsOnFindsWhatSqlFinds) {
    DatabaseHandle accounts = store().account_database();
    // The credits of the record of key, as a look at it finds them, or nullopt.
    auto look = [&](const std::string& key) {
        std::optional<int32_t> credits;
        // The callback runs if there is a record to look at, so credits stays empty when there is
        // none. The value is copied out inside the callback and the record pointer is not kept.
        store().look_at(accounts, key, [&](const uint8_t* record, size_t) {
            credits = read_i32(record, account_layout::credits.offset);
        });
        return credits;
    };
    auto sql_finds = [&](const std::string& key) {
        std::optional<int32_t> credits;
        sqlite3_stmt* stmt = nullptr;
        // The account database is the connection's main schema. The query runs on the store's own
        // connection, inside its open transaction, and so sees changes not yet committed, as the
        // look has to.
        sqlite3_prepare_v2(store().connection(), "SELECT data FROM main.records WHERE key = ?1", -1,
                           &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(stmt) == SQLITE_ROW)
            credits = read_i32(static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 0)),
                               account_layout::credits.offset);
        sqlite3_finalize(stmt);
        return credits;
    };
    auto sql = [&](const std::string& text) {
        ASSERT_EQ(sqlite3_exec(store().connection(), text.c_str(), nullptr, nullptr, nullptr),
                  SQLITE_OK)
            << text;
    };
    auto rewritten = [&](const std::string& at) {
        RecordBytes record = *store().find(accounts, at);
        write_i32(record.data(), account_layout::credits.offset, 99);
        return record;
    };
    const std::string changed = expected_[5];
    struct Case {
        const char* what;
        std::function<void(const std::string&)> change;
        // The key asked for after the change is the walk's own record unless a case says
        // otherwise. The other cases ask in capitals, or for the name with an "x" added, which
        // must not be answered with the record the walk stands on.
        std::function<std::string(const std::string&)> asked = [](const std::string& at) {
            return at;
        };
    };
    const std::vector<Case> cases = {
        {"nothing", [](const std::string&) {}},
        {"nothing, asked in the other letter case", [](const std::string&) {},
         [](const std::string& at) { return ascii_upper(at); }},
        {"another record asked", [](const std::string&) {},
         [&](const std::string& at) { return at == expected_.back() ? at : at + "x"; }},
        {"the module deletes the record",
         [&](const std::string&) {
             // The walk's read was the last one of the account file, so the delete takes the very
             // record the walk stands on without naming it.
             runtime().select_database(accounts);
             EXPECT_EQ(runtime().delete_record(), 1);
             runtime().restore_database();
         }},
        {"the runtime rewrites the record",
         [&](const std::string& at) { store().put(accounts, rewritten(at)); }},
        {"SQL on the connection deletes the record",
         [&](const std::string& at) {
             // Makes sure that the store's transaction is open before the SQL runs. The change
             // then belongs to that transaction, and the rollback at the end of the case can undo
             // it.
             store().begin_if_needed();
             sql("DELETE FROM main.records WHERE key = '" + at + "'");
         }},
        {"SQL on the connection rewrites the record",
         [&](const std::string& at) {
             store().begin_if_needed();
             sql("UPDATE main.records SET data = (SELECT data FROM main.records WHERE key = '" +
                 expected_[0] + "') WHERE key = '" + at + "'");
         }},
        {"a commit, then another connection deletes the record",
         [&](const std::string& at) {
             // The commit ends the store's transaction and gives up its locks, without which the
             // other connection could not write. The look that follows begins a new transaction
             // and must notice what was committed in the meantime.
             store().commit();
             ASSERT_TRUE(run_sql_elsewhere(path_of("accounts.dat"),
                                           "DELETE FROM records WHERE key = '" + at + "'"));
         }},
        {"a batch that deleted the record rolled back",
         [&](const std::string& at) {
             // The batch is not committed, so it rolls back when the lambda ends. The record is
             // there again by the time the look is made, and an answer remembered from inside the
             // batch would be wrong.
             auto batch = store().transaction();
             store().begin_if_needed();
             sql("DELETE FROM main.records WHERE key = '" + at + "'");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases delete and rewrite records, so each starts from the full set of accounts made
        // anew.
        sql("DELETE FROM main.records");
        for (const std::string& id : expected_)
            testing::put_account(runtime(), account(id, "GOLD"));
        walk([&](const std::string& at) {
            if (at != changed)
                return;
            c.change(at);
            const std::string asked = c.asked(at);
            EXPECT_EQ(look(asked), sql_finds(asked)) << asked;
        });
        // Drops what the case left uncommitted, such as the deletion done by SQL on the
        // connection, before the next case clears the table.
        store().rollback();
    }
}

// A preview creates no keyed file: one the BBS lacks, or has without tables (an empty file), is
// stood in for by a private empty database, whatever is written to it and kept; the files the
// BBS has are read as ever. Each store has stand-ins of its own.
TEST(KeyedPreviewTest, APreviewLeavesTheBbsWithoutTheFilesItLacked) {
    TempDir dir;
    RuntimeOptions real;
    real.directory = dir.path();
    {
        // The real BBS gets its account database from an ordinary runtime, which is gone before
        // the snapshot of the directory is taken. The snapshot is then of files at rest, and later
        // differences come from the previews.
        Runtime runtime(real);
        testing::put_account(runtime, account("Alice", "GOLD"));
    }
    testing::write_text(dir.path() / "empty.dat", "");
    const auto before = testing::directory_snapshot(dir.path());
    RuntimeOptions preview = real;
    preview.preview = true;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first preview" : "second preview");
        Runtime runtime(preview);
        KeyedStore& store = runtime.store();
        DatabaseHandle ledger = store.open("zantok.dat", ledger_length);
        DatabaseHandle empty = store.open("empty.dat", ledger_length);
        EXPECT_EQ(store.count(ledger), 0) << "a stand-in kept what an earlier store wrote";
        EXPECT_EQ(store.count(store.class_database()), 0);
        EXPECT_TRUE(testing::stored_account(runtime, "alice").has_value());
        testing::put_class(runtime, ClassFields{.name = "GOLD", .keys = "VIP"});

        store.begin_night();
        runtime.select_database(ledger);
        EXPECT_EQ(runtime.insert_record(ledger_record("Alice", 1).data()), 1);
        runtime.restore_database();
        store.put(empty, ledger_record("Bob", 2));
        store.end_night(true);
        EXPECT_TRUE(store.find(ledger, "alice").has_value());
        EXPECT_TRUE(store.find(empty, "bob").has_value());
        RecordBytes alice = encode_account(account("Alice", "GOLD"));
        EXPECT_EQ(runtime.user_has_key(alice.data(), "VIP"), 1);
        runtime.close_database(ledger);
        runtime.close_database(empty);
    }
    EXPECT_EQ(testing::changed_files(before, testing::directory_snapshot(dir.path())),
              std::vector<std::string>{});
}

// A preview of a directory without an account database, or with an empty file of that name,
// does not make one either.
TEST(KeyedPreviewTest, APreviewMakesNoAccountDatabase) {
    for (const bool empty_file : {false, true}) {
        SCOPED_TRACE(empty_file ? "an empty file" : "no file");
        TempDir dir;
        if (empty_file)
            testing::write_text(dir.path() / "accounts.dat", "");
        const auto before = testing::directory_snapshot(dir.path());
        RuntimeOptions preview;
        preview.directory = dir.path();
        preview.preview = true;
        {
            Runtime runtime(preview);
            EXPECT_EQ(runtime.store().count(runtime.store().account_database()), 0);
            testing::put_account(runtime, account("Alice"));
            EXPECT_TRUE(testing::stored_account(runtime, "alice").has_value());
            EXPECT_EQ(runtime.store().name_of(runtime.store().account_database()), "accounts.dat");
        }
        EXPECT_EQ(testing::changed_files(before, testing::directory_snapshot(dir.path())),
                  std::vector<std::string>{});
    }
}

// --- Transactions -------------------------------------------------------------------------------

TEST_F(KeyedStoreTest, ARolledBackNightLeavesEveryFileAsBefore) {
    testing::put_account(runtime(), account("Alice"));
    testing::put_account(runtime(), account("Bob"));
    DatabaseHandle ledger = runtime().open_database("zantok.dat", ledger_length, 0, 0);
    insert(ledger, ledger_record("Alice", 1));
    store().commit();

    store().begin_night();
    // The night does one thing of each kind: an insert and a delete by the module, an account put
    // by the runtime and a removal by SQL on the connection. All of them have to fall with the one
    // rollback.
    insert(ledger, ledger_record("Bob", 2));
    ASSERT_EQ(read(ledger, read_equal, "alice"), "Alice");
    runtime().select_database(ledger);
    ASSERT_EQ(runtime().delete_record(), 1);
    runtime().restore_database();
    testing::put_account(runtime(), account("Carol"));
    // A removal of the runtime's own kind, in the night's transaction.
    ASSERT_EQ(sqlite3_exec(store().connection(), "DELETE FROM main.records WHERE key = 'alice'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    store().end_night(false);

    EXPECT_EQ(keys_in(ledger), (std::vector<std::string>{"Alice"}));
    EXPECT_EQ(keys_in(store().account_database()), (std::vector<std::string>{"Alice", "Bob"}));
    // The same lists are read once more through a new runtime. The first look could have been
    // answered from the store's memory, and this one has to come from the files.
    reopen();
    ledger = store().open("zantok.dat", ledger_length);
    EXPECT_EQ(keys_in(ledger), (std::vector<std::string>{"Alice"}));
    EXPECT_EQ(keys_in(store().account_database()), (std::vector<std::string>{"Alice", "Bob"}));
}

TEST_F(KeyedStoreTest, ANightCommitsAllItsFilesTogetherAndNothingBefore) {
    DatabaseHandle ledger = runtime().open_database("zantok.dat", ledger_length, 0, 0);
    store().begin_night();
    testing::put_account(runtime(), account("Alice"));  // commits, but not now
    insert(ledger, ledger_record("Alice", 1));
    // An explicit commit inside a night keeps nothing yet. The other connection sees 0 rows in
    // both files, not -1, so the tables are there and the records are not; end_night(true) then
    // makes both appear.
    store().commit();
    EXPECT_EQ(rows_seen_elsewhere(path_of("accounts.dat")), 0);
    EXPECT_EQ(rows_seen_elsewhere(path_of("zantok.dat")), 0);

    store().end_night(true);
    EXPECT_EQ(rows_seen_elsewhere(path_of("accounts.dat")), 1);
    EXPECT_EQ(rows_seen_elsewhere(path_of("zantok.dat")), 1);
    EXPECT_TRUE(integrity_ok(path_of("accounts.dat")));
    EXPECT_TRUE(integrity_ok(path_of("zantok.dat")));
}

TEST_F(KeyedStoreTest, ANightDefersDetachingAndRefusesANewAttachmentOnceItRead) {
    DatabaseHandle ledger = runtime().open_database("zantok.dat", ledger_length, 0, 0);
    size_t attached = attached_schemas(store()).size();
    store().begin_night();
    insert(ledger, ledger_record("Alice", 1));
    runtime().close_database(ledger);
    // A close inside the night leaves the file attached, so the number of schemas stays until the
    // night ends. That is also why the same file can be opened again afterwards and still shows
    // the night's own insert.
    EXPECT_EQ(attached_schemas(store()).size(), attached) << "detached inside the night";

    ledger = runtime().open_database("zantok.dat", ledger_length, 0, 0);
    EXPECT_EQ(read(ledger, read_equal, "alice"), "Alice") << "reopened within the night";
    runtime().close_database(ledger);
    // The night has read by now, so a file not yet attached is refused. The refusal comes before
    // the file is made: new.dat does not exist after the night.
    EXPECT_THROW(runtime().open_database("new.dat", ledger_length, 0, 0), HostError);
    store().end_night(true);
    EXPECT_EQ(attached_schemas(store()).size(), attached - 1);
    EXPECT_FALSE(std::filesystem::exists(path_of("new.dat")));
    EXPECT_EQ(rows_seen_elsewhere(path_of("zantok.dat")), 1);

    // A night that opens its files before its first read may attach them.
    store().begin_night();
    DatabaseHandle fresh = runtime().open_database("new.dat", ledger_length, 0, 0);
    insert(fresh, ledger_record("x", 1));
    // The rollback takes the record but not the file. The handle also stays open, so the count of
    // 0 can be read through it after the night.
    store().end_night(false);
    EXPECT_EQ(store().count(fresh), 0) << "the file stays, empty";
    EXPECT_THROW(store().end_night(true), HostError) << "a night ended twice";
}

// Only an explicit commit keeps anything: a command that fails after writing leaves the files as
// they were, however its runtime goes.
TEST_F(KeyedStoreTest, DestroyingTheStoreKeepsNothingThatWasNotCommitted) {
    testing::put_account(runtime(), account("kept"));
    DatabaseHandle ledger = store().open("zantok.dat", ledger_length);  // opening commits
    // The two writes stay uncommitted: put leaves the commit to its caller, and the last commit
    // was the one made by opening the ledger. "kept" was committed by put_account before that.
    store().put(store().account_database(), encode_account(account("pending")));
    store().put(ledger, ledger_record("pending", 1));
    reopen();
    EXPECT_TRUE(testing::stored_account(runtime(), "kept").has_value());
    EXPECT_FALSE(testing::stored_account(runtime(), "pending").has_value());
    ledger = store().open("zantok.dat", ledger_length);
    EXPECT_EQ(store().count(ledger), 0);

    store().begin_night();
    // Here put_account does not commit, because the night holds its writes back. Destroying the
    // runtime with the night still open has to drop the record, just as it dropped the pending
    // puts.
    testing::put_account(runtime(), account("night"));
    reopen();
    EXPECT_FALSE(testing::stored_account(runtime(), "night").has_value());
    EXPECT_TRUE(testing::stored_account(runtime(), "kept").has_value());
}

// Nothing else would ever commit a write the module makes outside a night; inside a night or a
// batch it waits for theirs.
TEST_F(KeyedStoreTest, TheModulesWritesOutsideANightAndABatchAreKeptAtOnce) {
    DatabaseHandle ledger = runtime().open_database("zantok.dat", ledger_length, 0, 0);
    insert(ledger, ledger_record("Alice", 1));
    // The rows the other connection counts through this test are 1 after the insert, 0 after the
    // delete and still 0 after the put of Bob. Then come 1 with his commit, 1 inside the batch, 2
    // after it, 2 inside the night and 3 at its end.
    EXPECT_EQ(rows_seen_elsewhere(path_of("zantok.dat")), 1) << "the insert waits for a commit";
    ASSERT_EQ(read(ledger, read_equal, "alice"), "Alice");
    runtime().select_database(ledger);
    ASSERT_EQ(runtime().delete_record(), 1);
    runtime().restore_database();
    EXPECT_EQ(rows_seen_elsewhere(path_of("zantok.dat")), 0) << "the delete waits for a commit";

    // The runtime's own writes wait for their caller's commit.
    store().put(ledger, ledger_record("Bob", 1));
    EXPECT_EQ(rows_seen_elsewhere(path_of("zantok.dat")), 0);
    store().commit();
    EXPECT_EQ(rows_seen_elsewhere(path_of("zantok.dat")), 1);

    {
        auto batch = store().transaction();
        insert(ledger, ledger_record("Carol", 1));
        EXPECT_EQ(rows_seen_elsewhere(path_of("zantok.dat")), 1) << "committed inside a batch";
        batch.commit();
    }
    EXPECT_EQ(rows_seen_elsewhere(path_of("zantok.dat")), 2);

    store().begin_night();
    insert(ledger, ledger_record("Dave", 1));
    EXPECT_EQ(rows_seen_elsewhere(path_of("zantok.dat")), 2) << "committed inside the night";
    store().end_night(true);
    EXPECT_EQ(rows_seen_elsewhere(path_of("zantok.dat")), 3);
}

TEST_F(KeyedStoreTest, ABatchIsAllOrNothing) {
    DatabaseHandle accounts = store().account_database();
    testing::put_account(runtime(), account("before"));
    {
        // The batch goes out of scope without a commit, and its destructor undoes both puts. The
        // second block does the same puts and commits, so the commit is the single difference
        // between the two.
        auto batch = store().transaction();
        store().put(accounts, encode_account(account("one")));
        store().put(accounts, encode_account(account("two")));
    }
    EXPECT_EQ(keys_in(accounts), (std::vector<std::string>{"before"}));
    {
        auto batch = store().transaction();
        store().put(accounts, encode_account(account("one")));
        store().put(accounts, encode_account(account("two")));
        // The one row is "before". The two accounts of the batch are not visible outside until its
        // commit, after which there are 3.
        EXPECT_EQ(rows_seen_elsewhere(path_of("accounts.dat")), 1);
        batch.commit();
    }
    EXPECT_EQ(rows_seen_elsewhere(path_of("accounts.dat")), 3);
    EXPECT_EQ(keys_in(accounts), (std::vector<std::string>{"before", "one", "two"}));
}

TEST_F(KeyedStoreTest, RuntimeSideOperationsFindPutAndCount) {
    DatabaseHandle accounts = store().account_database();
    AccountFields alice_fields = account("Alice");
    alice_fields.credits = 5;
    testing::put_account(runtime(), alice_fields);
    // The same key in other letters replaces the record and does not add a second one. The new
    // spelling is kept with it, so the stored user id becomes "ALICE" and the credits 9.
    alice_fields.user_id = "ALICE";
    alice_fields.credits = 9;
    testing::put_account(runtime(), alice_fields);
    EXPECT_EQ(store().count(accounts), 1) << "a put of the same key in other case replaces";
    auto alice = testing::stored_account(runtime(), "alice");
    ASSERT_TRUE(alice.has_value());
    EXPECT_EQ(alice->user_id, "ALICE");
    EXPECT_EQ(alice->credits, 9);
    // A record has to be as long as the file's records are. Here 52 bytes are offered to the
    // account file, whose records have 338.
    EXPECT_THROW(store().put(accounts, RecordBytes(52, 0)), HostError);
    testing::put_account(runtime(), account("Bob"));
    EXPECT_EQ(store().count(accounts), 2);
}

// --- Locked files and full disks ----------------------------------------------------------------

// A BBS whose account database and ledger hold one record "before" each, and no runtime yet: a
// lock is taken first, then the store is opened with a busy timeout of 200 ms (every lock here
// that is not let go in time is held far longer than that).
class LockedFileTest : public KeyedStoreTest {
  protected:
    LockedFileTest() {
        testing::put_account(runtime(), account("before"));
        DatabaseHandle ledger = store().open("zantok.dat", ledger_length);
        store().put(ledger, ledger_record("before", 1));
        store().commit();
        // The base fixture's runtime filled the files with the default timeout and is closed here,
        // so that a lock can be taken on files nobody holds. The 200 ms count from the next
        // reopen() on, since the timeout is handed over when a runtime is made.
        runtime_.reset();
        busy_timeout_ = std::chrono::milliseconds(200);
    }

    DatabaseHandle reopen_with_ledger() {
        reopen();
        return store().open("zantok.dat", ledger_length);
    }

    // Back to the records "before" alone, with no runtime, for the next case.
    void forget_all_but_before() {
        // The runtime is closed first, or its locks could stand in the way of the DELETE, which
        // runs on another connection.
        runtime_.reset();
        for (const std::string file : {"zantok.dat", "accounts.dat"})
            ASSERT_TRUE(
                run_sql_elsewhere(path_of(file), "DELETE FROM records WHERE key <> 'before'"))
                << file;
    }

    std::string message_of(const std::function<void()>& operation) {
        try {
            operation();
        } catch (const HostError& error) {
            return error.what();
        }
        // A failure that does not happen comes back as this text. The comparison with the expected
        // message then fails and shows it, so callers need no separate check that something was
        // thrown.
        return "(no error)";
    }
};

TEST_F(LockedFileTest, ACommitThatMeetsALockKeepsNothingAndNamesTheLockedFile) {
    struct Case {
        std::string locked;
        bool accounts_written;  // two files written commit through a super-journal
        std::string other;
    };
    const Case cases[] = {
        {"zantok.dat", true, "accounts.dat"},
        {"accounts.dat", true, "zantok.dat"},
        {"zantok.dat", false, "accounts.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locked + (c.accounts_written ? " of two files written" : " written alone"));
        DatabaseHandle ledger;
        {
            // A read lock lets the store read the file and prepare its writes, but not carry them
            // into the file. The puts below therefore succeed, and the commit is the first step
            // that meets the lock.
            HeldLock lock(path_of(c.locked), HeldLock::Kind::read);
            ledger = reopen_with_ledger();
            if (c.accounts_written)
                store().put(store().account_database(), encode_account(account("failed")));
            store().put(ledger, ledger_record("failed", 2));
            // The message has to name the locked file and not the other one. In the first two
            // cases both files were written and just one is locked, so naming the wrong file would
            // send the reader looking in the wrong place.
            std::string message = message_of([&] { store().commit(); });
            EXPECT_THAT(message,
                        HasSubstr(c.locked + " is locked by another process; waited 200 ms"));
            EXPECT_THAT(message, Not(HasSubstr(c.other)));
            // What the store sees from now on is what the files hold.
            EXPECT_FALSE(store().find(ledger, "failed").has_value());
            EXPECT_FALSE(testing::stored_account(runtime(), "failed").has_value());
        }
        // Once the lock is gone, the next commit keeps what came after the failure, and only it.
        store().put(ledger, ledger_record("after", 3));
        store().commit();
        runtime_.reset();
        // The ledger has "before" and "after", and the accounts have "before" alone. If the failed
        // writes had stayed pending, the later commit would have kept them too, and the counts
        // would be 3 and, where an account was written, 2.
        EXPECT_EQ(rows_seen_elsewhere(path_of("zantok.dat")), 2);
        EXPECT_EQ(rows_seen_elsewhere(path_of("accounts.dat")), 1);
        forget_all_but_before();
    }
}

TEST_F(LockedFileTest, ABatchWhoseCommitMeetsALockIsRefusedWhole) {
    {
        HeldLock lock(path_of("accounts.dat"), HeldLock::Kind::read);
        reopen();
        DatabaseHandle accounts = store().account_database();
        // The batch lives inside the lambda. By the time the message is compared, the batch has
        // been destroyed as well, so the look at the keys below shows the store after the whole
        // attempt is over.
        std::string message = message_of([&] {
            auto batch = store().transaction();
            store().put(accounts, encode_account(account("one")));
            store().put(accounts, encode_account(account("two")));
            batch.commit();
        });
        EXPECT_EQ(message,
                  "the batch's records cannot be committed: accounts.dat is locked by another "
                  "process; waited 200 ms");
        EXPECT_EQ(keys_in(accounts), (std::vector<std::string>{"before"}));
    }
    {
        // The same runtime begins a new batch once the lock is gone. Its commit must keep "three"
        // and nothing of the refused batch, hence the 2 rows and the list of before and three.
        auto batch = store().transaction();
        store().put(store().account_database(), encode_account(account("three")));
        batch.commit();
    }
    runtime_.reset();
    EXPECT_EQ(rows_seen_elsewhere(path_of("accounts.dat")), 2);
    reopen();
    EXPECT_EQ(keys_in(store().account_database()), (std::vector<std::string>{"before", "three"}));
}

TEST_F(LockedFileTest, ANightWhoseCommitMeetsALockIsRolledBackAndOver) {
    {
        HeldLock lock(path_of("zantok.dat"), HeldLock::Kind::read);
        reopen();
        DatabaseHandle ledger = runtime().open_database("zantok.dat", ledger_length, 0, 0);
        size_t attached = attached_schemas(store()).size();
        store().begin_night();
        insert(ledger, ledger_record("night", 2));
        testing::put_account(runtime(), account("night"));
        runtime().close_database(ledger);  // detached when the night ends
        // A failed commit still ends the night. The store is no longer in one, the detaching put
        // off by the close above is done, and the caller has nothing left to end or undo; the next
        // begin_night starts afresh.
        EXPECT_EQ(message_of([&] { store().end_night(true); }),
                  "the night's letters and ledger changes cannot be committed: zantok.dat is "
                  "locked by another process; waited 200 ms");
        EXPECT_FALSE(store().in_night());
        EXPECT_EQ(attached_schemas(store()).size(), attached - 1);
        EXPECT_FALSE(testing::stored_account(runtime(), "night").has_value());
    }
    EXPECT_EQ(rows_seen_elsewhere(path_of("zantok.dat")), 1);
    EXPECT_EQ(rows_seen_elsewhere(path_of("accounts.dat")), 1);
    // The next night runs as any other.
    store().begin_night();
    testing::put_account(runtime(), account("next"));
    store().end_night(true);
    EXPECT_EQ(rows_seen_elsewhere(path_of("accounts.dat")), 2);
}

// The lock goes as soon as the commit waits for it: the commit must wait, not give up.
TEST_F(LockedFileTest, ACommitWaitsForALockThatIsLetGoInTime) {
    // The timeout is long, so that a slow machine does not run into it. The lock goes as soon as a
    // writer waits, so the test does not take that long when the commit waits as it should.
    busy_timeout_ = std::chrono::seconds(60);
    for (const std::string locked : {"zantok.dat", "accounts.dat"}) {
        SCOPED_TRACE(locked);
        HeldLock lock(path_of(locked), HeldLock::Kind::read, HeldLock::Until::a_writer_waits);
        DatabaseHandle ledger = reopen_with_ledger();
        store().put(store().account_database(), encode_account(account("waited")));
        store().put(ledger, ledger_record("waited", 2));
        EXPECT_EQ(message_of([&] { store().commit(); }), "(no error)");
        // The answer tells whether the lock was let go because a writer waited. Without this
        // check, a lock that ended for another reason would make the commit succeed and the test
        // would pass for nothing.
        EXPECT_TRUE(lock.release()) << "the commit never waited for the lock";
        EXPECT_EQ(rows_seen_elsewhere(path_of("zantok.dat")), 2);
        EXPECT_EQ(rows_seen_elsewhere(path_of("accounts.dat")), 2);
        runtime_.reset();
        forget_all_but_before();
    }
}

// Only a file whose own bytes are no keyed file is called one; a locked file is said to be locked.
TEST_F(LockedFileTest, AFileLockedAtOpeningIsSaidToBeLockedNotForeign) {
    {
        // An exclusive lock keeps out readers as well, so the store cannot look into the file to
        // see what kind it is. The runtime itself still opens here, because the lock is on the
        // ledger and not on the account database.
        HeldLock lock(path_of("zantok.dat"), HeldLock::Kind::exclusive);
        reopen();
        std::string message = message_of([&] { store().open("zantok.dat", ledger_length); });
        EXPECT_THAT(message, HasSubstr("zantok.dat is locked by another process; waited 200 ms"));
        EXPECT_THAT(message, Not(HasSubstr("not a keyed file")));
        runtime_.reset();
    }
    {
        HeldLock lock(path_of("accounts.dat"), HeldLock::Kind::exclusive);
        // The runtime opens the account database while it is being made, so for this file the
        // error comes out of reopen() itself and no runtime is left. The next reopen, without the
        // lock, starts from nothing.
        std::string message = message_of([&] { reopen(); });
        EXPECT_THAT(message, HasSubstr("accounts.dat is locked by another process; waited 200 ms"));
        EXPECT_THAT(message, Not(HasSubstr("not a keyed file")));
    }
    // Gone with the lock.
    DatabaseHandle ledger = reopen_with_ledger();
    EXPECT_EQ(keys_in(ledger), (std::vector<std::string>{"before"}));
}

// A file that may not grow fails its writes as on a full disk (SQLITE_FULL).
TEST_F(KeyedStoreTest, AWriteThatFindsTheDiskFullSaysSo) {
    DatabaseHandle ledger = runtime().open_database("zantok.dat", ledger_length, 0, 0);
    const std::string schema = schema_of(store(), path_of("zantok.dat"));
    ASSERT_FALSE(schema.empty());
    // max_page_count never goes below the file's pages: the file cannot grow at all.
    ASSERT_EQ(
        sqlite3_exec(store().connection(), ("PRAGMA " + schema + ".max_page_count = 1").c_str(),
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    struct Case {
        const char* what;
        std::function<void(int)> write;
        std::string said;
    };
    // The two ways of writing must give the same reason and the same file name, each after the
    // name of its own operation. The texts are compared whole, not in pieces.
    const Case cases[] = {
        {"the runtime's put",
         [&](int i) { store().put(ledger, ledger_record("put" + std::to_string(i), i)); },
         "put: the record cannot be written: the disk is full while writing zantok.dat"},
        {"the module's insert",
         [&](int i) { insert(ledger, ledger_record("insert" + std::to_string(i), i)); },
         "insert_record: the record cannot be written: the disk is full while writing "
         "zantok.dat"},
    };
    for (const Case& c : cases) {
        std::string message = "(no error)";
        try {
            // The first records still find room in pages the file already has, so the failure
            // comes after some writes and not at the first. 5000 records of 52 bytes are 260,000
            // bytes, far more than that room.
            for (int i = 0; i < 5000; ++i) c.write(i);
        } catch (const HostError& error) {
            message = error.what();
        }
        EXPECT_EQ(message, c.said) << c.what;
    }
}

// SQLite may roll the whole transaction back after a failed write: the night that lost its work
// so must write nothing more outside it (each write would be committed on its own) and must not
// report itself kept.
TEST_F(KeyedStoreTest, ANightWhoseWorkSqliteRolledBackWritesNoMoreAndIsNotKept) {
    DatabaseHandle ledger = runtime().open_database("zantok.dat", ledger_length, 0, 0);
    const std::string schema = schema_of(store(), path_of("zantok.dat"));
    ASSERT_EQ(
        sqlite3_exec(store().connection(), ("PRAGMA " + schema + ".max_page_count = 1").c_str(),
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    store().begin_night();
    // Written to another file than the one that will be full. It belongs to the same transaction,
    // so when SQLite rolls that back, this account goes as well, and the count of 0 at the end
    // covers it.
    testing::put_account(runtime(), account("early"));
    EXPECT_THROW(for (int i = 0; i < 5000; ++i)
                     insert(ledger, ledger_record("user" + std::to_string(i), i)),
                 HostError);
    runtime().restore_database();  // the failed insert left its select in place
    // A 0 from sqlite3_get_autocommit means that a transaction is still open. Whether SQLite rolls
    // back by itself after a full disk is up to SQLite, and without that rollback there is nothing
    // here to test.
    if (sqlite3_get_autocommit(store().connection()) == 0)
        GTEST_SKIP() << "this SQLite kept the transaction open after the failed write";

    try {
        testing::put_account(runtime(), account("late"));
        ADD_FAILURE() << "a write joined a night whose work was rolled back";
    } catch (const HostError& error) {
        EXPECT_THAT(error.what(), HasSubstr("the night's work was rolled back"));
    }
    try {
        // The night asks to be kept after its work is gone. The commit has to fail, since a
        // success would report letters and ledger entries as kept that no file has, and the night
        // has to be over all the same.
        store().end_night(true);
        ADD_FAILURE() << "a night whose work was rolled back was reported kept";
    } catch (const HostError& error) {
        EXPECT_THAT(error.what(), HasSubstr("cannot be committed"));
    }
    EXPECT_FALSE(store().in_night());
    EXPECT_EQ(rows_seen_elsewhere(path_of("accounts.dat")), 0);
    EXPECT_EQ(rows_seen_elsewhere(path_of("zantok.dat")), 0);
    // Once the night is over, the store writes again.
    testing::put_account(runtime(), account("after"));
    EXPECT_EQ(rows_seen_elsewhere(path_of("accounts.dat")), 1);
}

// Puts ledger records into the file until a write fails; the failure's message. The file must be
// one that cannot grow (max_page_count), so that the write fails as on a full disk.
std::string fill_until_full(KeyedStore& store, DatabaseHandle ledger) {
    try {
        for (int i = 0; i < 5000; ++i)
            store.put(ledger, ledger_record("fill" + std::to_string(i), i));
    } catch (const HostError& error) {
        return error.what();
    }
    return "(no error)";
}

// The ledger of the fixture's BBS may not grow by a page from now on.
void stop_growing(KeyedStore& store, const std::filesystem::path& file) {
    const std::string schema = schema_of(store, file);
    ASSERT_FALSE(schema.empty());
    // A limit below the present size is raised by SQLite to the number of pages the file has, so 1
    // means no growth from here on. Only this schema is limited; the account database can still
    // grow.
    ASSERT_EQ(sqlite3_exec(store.connection(), ("PRAGMA " + schema + ".max_page_count = 1").c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
}

// SQLite rolls the open transaction back by itself when a write finds the disk full. Whether a
// transaction is open is then SQLite's answer, not a belief of the store's: opening and closing
// files and attaching the mail store go on as after any commit, with nothing left over to commit.
TEST_F(KeyedStoreTest, AfterSqliteRolledTheTransactionBackTheStoreGoesOnAsBefore) {
    DatabaseHandle ledger = store().open("zantok.dat", ledger_length);
    // Opened before the trouble starts, so that the second case has a last handle to close.
    DatabaseHandle closing = store().open("closing.dat", ledger_length);
    stop_growing(store(), path_of("zantok.dat"));
    struct Case {
        const char* what;
        std::function<void()> operation;
    };
    const Case cases[] = {
        {"opening a file not yet attached", [&] { store().open("other.dat", ledger_length); }},
        {"closing a file's last handle", [&] { store().close(closing); }},
        {"attaching the mail store", [&] { runtime().mail().open(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // This account is committed at once, while the one put after it waits in the transaction.
        // The filling then fails and takes the waiting one with it, so after each case "kept" is
        // there and "pending" is not.
        testing::put_account(runtime(), account("kept"));
        store().put(store().account_database(), encode_account(account("pending")));
        ASSERT_THAT(fill_until_full(store(), ledger), HasSubstr("the disk is full"));
        if (sqlite3_get_autocommit(store().connection()) == 0)
            GTEST_SKIP() << "this SQLite kept the transaction open after the failed write";
        try {
            // The operation runs right after SQLite has ended the transaction on its own. If the
            // store still believed it open, it would try to commit something that is not there,
            // and the HostError would be reported here.
            c.operation();
        } catch (const HostError& error) {
            ADD_FAILURE() << error.what();
        }
        EXPECT_FALSE(testing::stored_account(runtime(), "pending").has_value())
            << "a write of the transaction SQLite rolled back";
    }
    // What comes after is committed as ever.
    testing::put_account(runtime(), account("after"));
    // The two rows are "kept", which the cases wrote again under the same key, and "after".
    EXPECT_EQ(rows_seen_elsewhere(path_of("accounts.dat")), 2);
}

// A batch whose write made SQLite roll everything back is refused whole at its commit, saying so,
// and what it wrote after the failure is not kept either.
TEST_F(KeyedStoreTest, ABatchWhoseWorkSqliteRolledBackIsRefusedAtItsCommit) {
    DatabaseHandle ledger = store().open("zantok.dat", ledger_length);
    stop_growing(store(), path_of("zantok.dat"));
    struct Case {
        const char* what;
        bool writes_after_the_failure;
    };
    const Case cases[] = {{"committed at once", false}, {"written to after the failure", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string message = "(no error)";
        try {
            auto batch = store().transaction();
            store().put(store().account_database(), encode_account(account("before")));
            EXPECT_THAT(fill_until_full(store(), ledger), HasSubstr("the disk is full"));
            if (sqlite3_get_autocommit(store().connection()) == 0)
                GTEST_SKIP() << "this SQLite kept the transaction open after the failed write";
            // A put at this point begins without the transaction the batch started with. Left
            // alone it could be committed as if it were the whole batch, so the refusal has to
            // cover it too: the accounts stay empty in both cases.
            if (c.writes_after_the_failure)
                store().put(store().account_database(), encode_account(account("after")));
            batch.commit();
        } catch (const HostError& error) {
            message = error.what();
        }
        EXPECT_THAT(message, HasSubstr("the batch was rolled back before it was committed"));
        EXPECT_EQ(rows_seen_elsewhere(path_of("accounts.dat")), 0);
        EXPECT_EQ(keys_in(store().account_database()), std::vector<std::string>{});
    }
}

// A file whose bytes SQLite finds damaged fails every read of it, naming the file: a damaged file
// is never taken for one without the record.
TEST_F(KeyedStoreTest, EveryReadOfADamagedFileFailsAndNamesTheFile) {
    {
        DatabaseHandle ledger = store().open("zantok.dat", ledger_length);
        store().put(ledger, ledger_record("Alice", 1));
        store().commit();
    }
    runtime_.reset();
    // The page of the records is overwritten; the file's header, its schema and its layout stay
    // whole, so the file opens as ever.
    int page_size = 0;
    int records_page = 0;
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(
            sqlite3_open_v2(path_of("zantok.dat").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        // Asks SQLite itself where the table lies: the page size, and the number of the page at
        // which the records begin. The test then does not depend on how the store lays out its
        // files.
        sqlite3_prepare_v2(db,
                           "SELECT (SELECT page_size FROM pragma_page_size), rootpage "
                           "FROM sqlite_master WHERE name = 'records'",
                           -1, &stmt, nullptr);
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            page_size = sqlite3_column_int(stmt, 0);
            records_page = sqlite3_column_int(stmt, 1);
        }
        sqlite3_finalize(stmt);
        sqlite3_close_v2(db);
    }
    ASSERT_GT(page_size, 0);
    // Page 1 holds the file's header and its schema. Damage there would make the open fail, and
    // the reads that this test is about would not be reached.
    ASSERT_GT(records_page, 1);
    {
        std::fstream file(path_of("zantok.dat"), std::ios::in | std::ios::out | std::ios::binary);
        // Pages are numbered from 1, so page n begins at (n - 1) times the page size. With pages
        // of 4096 bytes, page 2 begins at byte 4096.
        file.seekp(static_cast<std::streamoff>(records_page - 1) * page_size);
        // A page's first byte tells SQLite its kind, and 0xff is none of the kinds there are. The
        // page is thus seen to be damaged as soon as it is read, whatever key is looked for.
        const std::string damage(static_cast<size_t>(page_size), '\xff');
        file.write(damage.data(), static_cast<std::streamsize>(damage.size()));
        ASSERT_TRUE(file.good());
    }
    reopen();
    DatabaseHandle ledger = runtime().open_database("zantok.dat", ledger_length, 0, 0);

    std::vector<uint8_t> buffer(ledger_length, 0);
    auto module_read = [&](int16_t operation) {
        runtime().select_database(ledger);
        // The read is expected to throw, so the restore is left to a destructor, which runs in
        // that case too. Otherwise each failed read would leave the ledger selected once more.
        struct Restore {
            Runtime& runtime;
            ~Restore() { runtime.restore_database(); }
        } restore{runtime()};
        runtime().read_record(buffer.data(), "Alice", 0, operation, 0);
    };
    struct Case {
        const char* what;
        std::function<void()> read;
    };
    // "Bob" was not in the file before the damage either. His case shows that a key without a
    // record gets the error as well, and not the answer that there is none.
    const Case cases[] = {
        {"find", [&] { store().find(ledger, "Alice"); }},
        {"find of another key", [&] { store().find(ledger, "Bob"); }},
        {"count", [&] { store().count(ledger); }},
        {"for_each", [&] { store().for_each(ledger, [](const uint8_t*) {}); }},
        {"read_record equal", [&] { module_read(read_equal); }},
        {"read_record first", [&] { module_read(read_first); }},
        {"read_record first greater", [&] { module_read(read_first_greater); }},
    };
    for (const Case& c : cases) {
        std::string message = "(no error)";
        try {
            c.read();
        } catch (const HostError& error) {
            message = error.what();
        }
        EXPECT_THAT(message, HasSubstr("zantok.dat: database disk image is malformed")) << c.what;
    }
}

// --- Equal reads in key order -------------------------------------------------------------------

// SQL's own answer to an equal read of key in the records of schema, on the store's connection
// and so within its open transaction: the key in the record found and its number, "k12 = 2".
std::optional<std::string> sql_finds(KeyedStore& store, const std::string& schema,
                                     const std::string& key) {
    sqlite3_stmt* stmt = nullptr;
    // A schema name cannot be bound as a parameter, so it is joined into the text; the key is
    // bound with its length. The answer is built from the record's own bytes and not from the key
    // column, which lets it be compared with what the module reads.
    const std::string sql = "SELECT data FROM " + schema + ".records WHERE key = ?1";
    EXPECT_EQ(sqlite3_prepare_v2(store.connection(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    sqlite3_bind_text(stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    std::optional<std::string> found;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* record = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 0));
        found = key_of(record) + " = " + std::to_string(read_i32(record, value_offset));
    }
    sqlite3_finalize(stmt);
    return found;
}

// The same of the module's equal read.
std::optional<std::string> module_finds(Runtime& runtime, DatabaseHandle file,
                                        const std::string& key) {
    // The answer has the form that sql_finds gives, "k12 = 2", so the two can be compared
    // directly. The number tells a rewritten record from the older version under the same key.
    uint8_t record[ledger_length] = {};
    char key_buffer[31] = {};
    memcpy(key_buffer, key.data(), std::min<size_t>(key.size(), 30));
    runtime.select_database(file);
    const int16_t found = runtime.read_record(record, key_buffer, 0, read_equal, 0);
    runtime.restore_database();
    if (found == 0)
        return std::nullopt;
    return key_of(record) + " = " + std::to_string(read_i32(record, value_offset));
}

// Texts in the order of SQLite's NOCASE, as SQLite itself compares them.
void sort_as_sqlite_does(std::vector<std::string>& texts) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_stmt* less = nullptr;
    sqlite3_prepare_v2(db, "SELECT ?1 < ?2 COLLATE NOCASE", -1, &less, nullptr);
    // SQLite decides each comparison, so the order is its NOCASE order and not an imitation of it.
    // The sort is stable: texts that differ only in case are equal to it and keep the order they
    // came in.
    std::stable_sort(texts.begin(), texts.end(), [&](const std::string& a, const std::string& b) {
        sqlite3_bind_text(less, 1, a.data(), static_cast<int>(a.size()), SQLITE_STATIC);
        sqlite3_bind_text(less, 2, b.data(), static_cast<int>(b.size()), SQLITE_STATIC);
        sqlite3_step(less);
        const bool before = sqlite3_column_int(less, 0) != 0;
        // The result is read before the reset, which discards it, and the reset comes before the
        // next comparison binds its texts, which SQLite refuses on a statement still under way.
        // The texts outlive the step, so they need no copy.
        sqlite3_reset(less);
        return before;
    });
    sqlite3_finalize(less);
    sqlite3_close(db);
}

// Equal reads are answered by a statement running ahead while the keys asked for ascend; in any
// order, and with keys whose order depends on how letters are folded ('_' and '[' lie between
// 'Z' and 'a'), each finds what SQL finds.
TEST_F(KeyedStoreTest, EqualReadsInAnyOrderFindWhatSqlFinds) {
    DatabaseHandle ledger = store().open("zantok.dat", ledger_length);
    std::vector<std::string> stored = {"_",  "A", "a_", "AB",       "abc",      "AZ", "A[", "b",
                                       "`x", "Z", "[",  "\xc4ppel", "\xe4ppel", "0",  "~~", "x y"};
    // The numbers go up in threes, from 1000 to 1597, with every third name in capitals. So
    // "user1001" falls between two records, "usER1597" meets the last one in other letters and
    // "USER1598" lies just behind it.
    for (int i = 0; i < 200; ++i)
        stored.push_back((i % 3 != 0 ? "user" : "USER") + std::to_string(1000 + i * 3));
    for (const std::string& key : stored) store().put(ledger, ledger_record(key, 1));
    store().commit();
    std::vector<std::string> asked = {"",         "AA",       "A`",       "a^",        "B_",
                                      "\xc4",     "zz",       "~",        "~~~",       "x",
                                      "user1001", "USER1598", "usER1597", "user99999", "USER0"};
    // Each stored key is asked as it is and in capitals. Just a to z are changed, as NOCASE does
    // it, so the two keys that differ in a byte above 127 stay different. A key without small
    // letters is asked twice, which also tests the same read repeated.
    for (const std::string& key : stored) {
        asked.push_back(key);
        std::string other_case = key;
        for (char& c : other_case) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        asked.push_back(other_case);
    }
    sort_as_sqlite_does(asked);
    const std::string schema = schema_of(store(), path_of("zantok.dat"));
    ASSERT_FALSE(schema.empty());

    auto every = [](const std::vector<std::string>& from, size_t step) {
        std::vector<std::string> picked;
        for (size_t i = 0; i < from.size(); i += step) picked.push_back(from[i]);
        return picked;
    };
    std::vector<std::string> shuffled = asked;
    // The seed is fixed, so a failure in the shuffled order comes again when the test is run
    // again.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(12));
    struct Order {
        const char* what;
        std::vector<std::string> keys;
    };
    // The orders steer the reads differently: ascending keys follow the running statement, wide
    // steps leave many records between two reads, and descending or shuffled keys ask for what
    // lies behind it. The expected answer is asked from SQL afresh for each key.
    const Order orders[] = {
        {"ascending", asked},
        {"descending", std::vector<std::string>(asked.rbegin(), asked.rend())},
        {"ascending, every 40th (far apart)", every(asked, 40)},
        {"ascending, every 3rd", every(asked, 3)},
        {"shuffled", shuffled},
    };
    for (const Order& order : orders) {
        SCOPED_TRACE(order.what);
        for (const bool module_reads : {true, false}) {
            // The night keeps one transaction open over all the reads, so nothing between them has
            // to begin anew. Nothing is written, and it ends without keeping anything.
            store().begin_night();
            for (const std::string& key : order.keys) {
                const std::optional<std::string> sql = sql_finds(store(), schema, key);
                if (module_reads) {
                    EXPECT_EQ(module_finds(runtime(), ledger, key), sql)
                        << "read_record of " << key;
                } else {
                    auto found = store().find(ledger, key);
                    EXPECT_EQ(found ? std::optional<std::string>(
                                          key_of(found->data()) + " = " +
                                          std::to_string(read_i32(found->data(), value_offset)))
                                    : std::nullopt,
                              sql)
                        << "find of " << key;
                }
            }
            store().end_night(false);
        }
    }
}

// Whatever changes the file between two equal reads in key order, the next read finds what SQL
// finds: writes through the store, SQL of the runtime's own on the connection, a batch rolled
// back, and another connection's commit between two transactions.
TEST_F(KeyedStoreTest, EqualReadsInKeyOrderSeeEveryChangeBetweenThem) {
    DatabaseHandle ledger = store().open("zantok.dat", ledger_length);
    const std::string schema = schema_of(store(), path_of("zantok.dat"));
    ASSERT_FALSE(schema.empty());
    // Numbers below 10 get a zero in front, so the order of the texts is the order of the numbers:
    // without it "k10" would sort before "k2".
    auto key = [](int i) { return std::string(i < 10 ? "k0" : "k") + std::to_string(i); };
    // The first % in the statement is replaced by the name of the ledger's schema. These
    // statements go past the store's own writes, on its connection, so the store has to notice
    // their effect by itself.
    auto sql_on_connection = [&](const std::string& sql) {
        ASSERT_EQ(
            sqlite3_exec(
                store().connection(),
                (sql.substr(0, sql.find('%')) + schema + sql.substr(sql.find('%') + 1)).c_str(),
                nullptr, nullptr, nullptr),
            SQLITE_OK);
    };
    std::unique_ptr<Runtime> second;
    struct Case {
        const char* what;
        bool in_night;
        std::function<void()> change;
    };
    // The file has the even keys k00 to k38, each with the number 1, and the change comes after
    // k10 was read and before k11 is asked. The numbers 2, 3 and 4 in the changes tell the new
    // records from the old ones.
    const std::vector<Case> cases = {
        {"the module inserts a record ahead", true,
         [&] { EXPECT_EQ(insert(ledger, ledger_record(key(13), 2)), 1); }},
        {"the module deletes the record it read, ahead", true,
         [&] {
             // The delete needs a read first, and that read jumps ahead to k14. The walk then goes
             // on at k11, behind the place the statement running ahead has reached, which is a
             // part of the test.
             ASSERT_EQ(read(ledger, read_equal, key(14)), key(14));
             runtime().select_database(ledger);
             EXPECT_EQ(runtime().delete_record(), 1);
             runtime().restore_database();
         }},
        {"the runtime puts a record ahead", true,
         [&] { store().put(ledger, ledger_record(key(15), 2)); }},
        {"SQL on the connection inserts a record ahead", true,
         [&] {
             std::string hex;
             for (const uint8_t byte : ledger_record(key(17), 2)) {
                 const char digits[] = "0123456789abcdef";
                 hex += {digits[byte >> 4], digits[byte & 15]};
             }
             sql_on_connection("INSERT INTO %.records VALUES ('k17', x'" + hex + "')");
         }},
        {"SQL on the connection removes a record ahead", true,
         [&] { sql_on_connection("DELETE FROM %.records WHERE key = 'k16'"); }},
        {"the runtime rewrites the record read last", true,
         [&] {
             // The read, the rewrite and the second read are of the same key. An answer kept from
             // the first read would still say 1, so the 3 shows that the put was noticed.
             ASSERT_EQ(module_finds(runtime(), ledger, key(10)), "k10 = 1");
             store().put(ledger, ledger_record(key(10), 3));
             ASSERT_EQ(module_finds(runtime(), ledger, key(10)), "k10 = 3");
         }},
        {"SQL on the connection rewrites the record read last", true,
         [&] {
             ASSERT_EQ(module_finds(runtime(), ledger, key(12)), "k12 = 1");
             std::string hex;
             for (const uint8_t byte : ledger_record(key(12), 4)) {
                 const char digits[] = "0123456789abcdef";
                 hex += {digits[byte >> 4], digits[byte & 15]};
             }
             sql_on_connection("UPDATE %.records SET data = x'" + hex + "' WHERE key = 'k12'");
             ASSERT_EQ(module_finds(runtime(), ledger, key(12)), "k12 = 4");
         }},
        {"a batch that wrote ahead is rolled back", true,
         [&] {
             // Inside the batch k13 is there and k12 is gone, and the read of k13 makes the store
             // see it so. The rollback at the lambda's end turns both round, and the walk asks for
             // k12 and k13 right after.
             auto batch = store().transaction();
             store().put(ledger, ledger_record(key(13), 2));
             sql_on_connection("DELETE FROM %.records WHERE key = 'k12'");
             EXPECT_EQ(module_finds(runtime(), ledger, key(13)), "k13 = 2");
         }},
        {"another connection commits a record ahead between two transactions", false,
         [&] {
             // The store has to end its transaction before the second runtime can commit. The walk
             // has by then passed k10, and k19, which was not there when it started, must be found
             // when its turn comes.
             store().commit();
             second = std::make_unique<Runtime>(runtime().options());
             second->store().put(second->store().open("zantok.dat", ledger_length),
                                 ledger_record(key(19), 2));
             second->store().commit();
             second.reset();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sql_on_connection("DELETE FROM %.records");
        for (int i = 0; i < 40; i += 2) store().put(ledger, ledger_record(key(i), 1));
        store().commit();
        if (c.in_night)
            store().begin_night();
        for (int i = 0; i < 40; ++i) {
            if (i == 11)
                c.change();
            EXPECT_EQ(module_finds(runtime(), ledger, key(i)), sql_finds(store(), schema, key(i)))
                << key(i);
        }
        if (c.in_night)
            store().end_night(false);
    }
}

// A first night reads the ledger in key order and inserts an entry for each user it warns: after
// the store's own insert, the reads up to the next record are answered without SQL. Each read
// still finds what SQL finds: the key just inserted (in either case), the record where the gap
// ends, and whatever else changed the file inside the gap.
TEST_F(KeyedStoreTest, EqualReadsAfterTheStoresOwnInsertsFindWhatSqlFinds) {
    DatabaseHandle ledger = store().open("zantok.dat", ledger_length);
    const std::string schema = schema_of(store(), path_of("zantok.dat"));
    ASSERT_FALSE(schema.empty());
    // The walk goes over k00 to k49 in this order, while the file starts with k00, k10, k20 and
    // k30. The numbers divisible by 3 that have no record yet are inserted on the way, as the
    // night adds entries.
    auto key = [](int i) { return std::string(i < 10 ? "k0" : "k") + std::to_string(i); };
    auto in_upper_case = [](std::string text) {
        for (char& c : text) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        return text;
    };
    // Runs sql with each % standing for the file's schema.
    auto sql_on_connection = [&](const std::string& sql) {
        std::string text;
        // Unlike the helper in the test before, this one replaces each % in the text, since some
        // statements here name the schema twice.
        for (const char c : sql) text += c == '%' ? schema : std::string(1, c);
        ASSERT_EQ(sqlite3_exec(store().connection(), text.c_str(), nullptr, nullptr, nullptr),
                  SQLITE_OK);
    };
    auto same_as_sql = [&](const std::string& asked) {
        EXPECT_EQ(module_finds(runtime(), ledger, asked), sql_finds(store(), schema, asked))
            << asked;
    };
    auto remove_by_the_module = [&](int i) {
        ASSERT_EQ(read(ledger, read_equal, key(i)), key(i));
        runtime().select_database(ledger);
        EXPECT_EQ(runtime().delete_record(), 1);
        runtime().restore_database();
    };
    struct Case {
        const char* what;
        // Done when the walk has inserted k12 and stands before k13 (the gap reaches to k20).
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"nothing else changes the file", [] {}},
        {"SQL on the connection inserts a record inside the gap",
         [&] {
             // The row's key is k16, but the record is copied from k12 and still has that name in
             // it. Both sides read the name out of the record, so the answer expected for k16 is
             // "k12 = 2".
             sql_on_connection(
                 "INSERT INTO %.records SELECT 'k16', data FROM %.records "
                 "WHERE key = 'k12'");
         }},
        {"SQL on the connection removes the record where the gap ends",
         [&] { sql_on_connection("DELETE FROM %.records WHERE key = 'k20'"); }},
        {"the runtime puts a record inside the gap",
         [&] { store().put(ledger, ledger_record(key(17), 2)); }},
        {"the module inserts a key behind the one asked last, and reads behind that again",
         [&] {
             // The read of k25 goes beyond the gap, the insert of k15 falls behind it, and the
             // read of k20 is behind it again but where the new gap ends. What the store knows
             // about gaps must follow the insert and not the read before it.
             same_as_sql(key(25));
             EXPECT_EQ(insert(ledger, ledger_record(key(15), 2)), 1);
             same_as_sql(key(20));
         }},
        {"a trigger of the file's own writes a second record with the walk's next insert",
         [&] {
             // The walk's insert of k15 writes k16 as well, inside the very gap that the store
             // would take to be empty after its own insert. The trigger is made within the night,
             // so the rollback at the end of the case removes it too.
             sql_on_connection(
                 "CREATE TRIGGER %.second AFTER INSERT ON records "
                 "WHEN new.key = 'k15' BEGIN INSERT INTO records SELECT 'k16', "
                 "data FROM records WHERE key = 'k15'; END");
         }},
        {"a batch that removed the record where the gap ends, then inserted, is rolled back",
         [&] {
             // With k20 gone, the insert of k12a opens a gap that reaches to k30. The rollback
             // brings k20 back and takes k12a away, so a gap remembered from inside the batch
             // would hide k20 from the walk.
             auto batch = store().transaction();
             remove_by_the_module(20);
             EXPECT_EQ(module_finds(runtime(), ledger, "k12a"), std::nullopt);
             EXPECT_EQ(insert(ledger, ledger_record("k12a", 2)), 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sql_on_connection("DELETE FROM %.records");
        for (int i = 0; i < 40; i += 10) store().put(ledger, ledger_record(key(i), 1));
        store().commit();
        store().begin_night();
        // The walk runs on to k49, past the last record the file began with. The inserts from k33
        // on therefore have nothing behind them, and their gap reaches to the end of the file.
        for (int i = 0; i < 50; ++i) {
            if (i == 13)
                c.change();
            // As the night does: the user's entry is read, and again before it is written.
            same_as_sql(key(i));
            // Whether a record is there is asked from SQL and not from the store, so a wrong
            // answer of the store cannot steer the walk. k00 and k30 are divisible by 3 but
            // already there, and so is k15 in the case that inserts it beforehand.
            if (i % 3 != 0 || sql_finds(store(), schema, key(i)))
                continue;
            same_as_sql(key(i));
            EXPECT_EQ(insert(ledger, ledger_record(key(i), 2)), 1) << key(i);
            // The key just inserted, asked at once (the gap begins after it), with a record
            // after it and at the file's end. Any read outside the gap ends it, so the walk
            // asks this only here.
            if (i == 27 || i == 42) {
                same_as_sql(key(i));
                same_as_sql(in_upper_case(key(i)));
            }
        }
        // A second pass reads all the keys again in both letter cases, after the last insert. It
        // shows what the file holds in the end, including places the walk had passed before they
        // changed.
        for (int i = 0; i < 50; ++i) {
            same_as_sql(key(i));
            same_as_sql(in_upper_case(key(i)));
        }
        store().end_night(false);
    }
}

// The gap is what spares a first night's ledger its reads: a read inside it runs no statement,
// and the read where it ends runs SQL again.
TEST_F(KeyedStoreTest, ReadsInsideTheGapAfterTheStoresInsertRunNoSql) {
    DatabaseHandle ledger = store().open("zantok.dat", ledger_length);
    for (const char* key : {"a", "g"}) store().put(ledger, ledger_record(key, 1));
    store().commit();
    store().begin_night();
    // This read finds nothing and places the store between "a" and "g". The insert that follows at
    // that place is what lets it know that nothing lies from "b" up to "g".
    ASSERT_EQ(read(ledger, read_equal, "b"), std::nullopt);
    ASSERT_EQ(insert(ledger, ledger_record("b", 2)), 1);

    int statements_run = 0;
    // SQLite calls the function when a statement starts to run, so the number counts SQL really
    // run on the connection and not calls of the store.
    sqlite3_trace_v2(
        store().connection(), SQLITE_TRACE_STMT,
        [](unsigned, void* count, void* statement, void*) {
            const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
            // Statements that begin with KeyedStore::check_sql_mark are not counted. They compare
            // the store's answers with SQL's, so in a build that makes them the reads would
            // otherwise seem to need SQL.
            if (sql == nullptr || !std::string_view(sql).starts_with(KeyedStore::check_sql_mark))
                ++*static_cast<int*>(count);
            return 0;
        },
        &statements_run);
    // "D" is asked in the other letter case on purpose: whether a key lies in the gap has to be
    // decided without regard to case. In plain byte order "D" would come before "b" and fall
    // outside.
    for (const char* key : {"c", "D", "e", "f"})
        EXPECT_EQ(read(ledger, read_equal, key), std::nullopt);
    EXPECT_EQ(statements_run, 0) << "statements run by reads inside the gap";
    EXPECT_EQ(read(ledger, read_equal, "G"), "g");
    EXPECT_GT(statements_run, 0) << "the read where the gap ends";
    // The trace is taken off before the night ends and before statements_run goes out of scope,
    // since the connection lives longer than the counter it points to.
    sqlite3_trace_v2(store().connection(), 0, nullptr, nullptr);
    store().end_night(false);
}

}  // namespace
}  // namespace zantok

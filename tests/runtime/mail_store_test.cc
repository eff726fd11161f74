// The GALME mail service of the embedded host: the address check, stored letters, the night.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/record_layout.h"
#include "runtime/held_letters.h"
#include "runtime/kept_nights.h"
#include "runtime/keyed_store.h"
#include "runtime/mail_store.h"
#include "runtime/runtime.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/bbs_records.h"
#include "tests/support/fault_vfs.h"
#include "tests/support/held_lock.h"
#include "tests/support/sqlite_file_checks.h"

namespace zantok {
namespace {

using testing::FaultVfs;
using testing::FileCall;
using ::testing::HasSubstr;
using testing::HeldLock;
using testing::integrity_ok;
using ::testing::Not;
using testing::page_size_of;
using testing::run_sql_elsewhere;
using testing::TempDir;

RuntimeOptions on(const std::filesystem::path& directory, const std::string& sysop = "Sysop") {
    RuntimeOptions options;
    options.directory = directory;
    options.sysop_name = sysop;
    return options;
}

AccountFields account(const std::string& user_id) {
    return {.user_id = user_id, .class_name = "PREMIUM"};
}

// Watches the mail hooks, as the night summary does.
struct MailWatcher : RuntimeObserver {
    std::vector<std::string> seen;
    void mail_checked(const std::string& sender, const std::string& addressee,
                      int16_t result) override {
        seen.push_back("checked " + sender + " " + addressee + " " + std::to_string(result));
    }
    void mail_submitted(const std::string& addressee, int64_t letter_id) override {
        seen.push_back("submitted " + addressee + " " + std::to_string(letter_id));
    }
};

using Header = std::array<uint8_t, mail_header_layout::size>;

void put_text(Header& header, FieldSpan field, const std::string& text) {
    memcpy(header.data() + field.offset, text.c_str(), text.size() + 1);
}

// A header as dispatch fills it, with the fields this store must read at their offsets and
// bytes in the fields it must not read.
Header header_for(const std::string& addressee, const std::string& topic, uint32_t flags) {
    Header header{};
    header.fill(0);
    put_text(header, mail_header_layout::sender, "Sysop");
    put_text(header, mail_header_layout::addressee, addressee);
    put_text(header, mail_header_layout::topic, topic);
    put_text(header, mail_header_layout::text_581, "not the topic");
    write_u16(header.data(), mail_header_layout::date.offset, 0x5861);  // 2024-03-01
    write_u16(header.data(), mail_header_layout::time.offset, 0x1000);  // 02:00:00
    write_u32(header.data(), mail_header_layout::flags.offset, flags);
    write_u16(header.data(), mail_header_layout::word_663.offset, 0x7777);
    return header;
}

class MailStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        runtime_ = std::make_unique<Runtime>(on(dir_.path()));
        testing::put_account(*runtime_, account("ALICE"));
        testing::put_account(*runtime_, account("Bob"));
        runtime_->set_observer(&watcher_);
    }

    int64_t submit(const std::string& addressee, const std::string& topic, const char* body,
                   uint32_t flags = 0) {
        Header header = header_for(addressee, topic, flags);
        runtime_->mail_submit(work_.data(), header.data(), body, 0, 0, 0, 0);
        return runtime_->mail().letters().back().id;
    }

    TempDir dir_;
    std::unique_ptr<Runtime> runtime_;
    MailWatcher watcher_;
    std::array<uint8_t, mail_work_area_size> work_{};
};

TEST_F(MailStoreTest, AddressCheckAcceptsOnlyTheSysopWritingToAnExistingAccount) {
    struct Case {
        const char* sender;
        const char* addressee;
        int16_t expected;
    };
    const Case cases[] = {
        {"Sysop", "ALICE", 1}, {"SYSOP", "alice", 1},  {"Sysop", "bob", 1},
        {"Sysop", "CAROL", 0}, {"Sysop", "", 0},       {"Alice", "ALICE", 0},
        {"", "ALICE", 0},      {"Sysop ", "ALICE", 0}, {"Sysop", "ALICE ", 0},
    };
    std::vector<std::string> expected_hooks;
    for (const Case& c : cases) {
        EXPECT_EQ(runtime_->mail_check_addresses(work_.data(), c.sender, c.addressee, 0),
                  c.expected)
            << c.sender << " -> " << c.addressee;
        expected_hooks.push_back(std::string("checked ") + c.sender + " " + c.addressee + " " +
                                 std::to_string(c.expected));
    }
    EXPECT_EQ(watcher_.seen, expected_hooks);
}

TEST_F(MailStoreTest, TheSysopNameComesFromTheRuntimeOptions) {
    Runtime other(on(dir_.path(), "Keeper"));
    EXPECT_EQ(other.mail_check_addresses(work_.data(), "Keeper", "ALICE", 0), 1);
    EXPECT_EQ(other.mail_check_addresses(work_.data(), "Sysop", "ALICE", 0), 0);
}

TEST_F(MailStoreTest, InitWorkClearsTheWholeWorkAreaAndFinishAddressesLeavesIt) {
    work_.fill(0xAB);
    runtime_->mail_init_work(work_.data());
    for (uint8_t byte : work_) ASSERT_EQ(byte, 0);
    work_[17] = 5;
    runtime_->mail_finish_addresses(work_.data(), "Sysop", "ALICE", 0);
    EXPECT_EQ(work_[17], 5);
}

TEST_F(MailStoreTest, SubmitStoresTheHeaderFieldsAndTheBody) {
    Header header = header_for("ALICE", "Your account is running low", 16);
    const char* body = "\nPremium is ending.\nCLOSING20\n";
    runtime_->mail_submit(work_.data(), header.data(), body, 0, 0, 0, 0);

    std::vector<StoredLetter> letters = runtime_->mail().letters();
    ASSERT_EQ(letters.size(), 1u);
    const StoredLetter& letter = letters[0];
    EXPECT_EQ(letter.sender, "Sysop");
    EXPECT_EQ(letter.addressee, "ALICE");
    EXPECT_EQ(letter.topic, "Your account is running low");
    EXPECT_EQ(letter.date, 0x5861);
    EXPECT_EQ(letter.time, 0x1000);
    EXPECT_EQ(letter.flags, 16u);
    EXPECT_EQ(letter.body, body);
    EXPECT_EQ(watcher_.seen,
              (std::vector<std::string>{"submitted ALICE " + std::to_string(letter.id)}));
    ASSERT_TRUE(runtime_->mail().letter(letter.id));
    EXPECT_EQ(runtime_->mail().letter(letter.id)->body, body);
    EXPECT_FALSE(runtime_->mail().letter(letter.id + 1));
}

TEST_F(MailStoreTest, FieldsThatFillTheirWholeWidthAreCutAtTheField) {
    Header header = header_for("ALICE", "", 0);
    // A topic without a terminator inside its 51 bytes must not run into the field after it.
    memset(header.data() + mail_header_layout::topic.offset, 'T', mail_header_layout::topic.width);
    runtime_->mail_submit(work_.data(), header.data(), "", 0, 0, 0, 0);
    EXPECT_EQ(runtime_->mail().letters().at(0).topic,
              std::string(mail_header_layout::topic.width, 'T'));
}

TEST_F(MailStoreTest, LettersComeInOrderOfSubmissionAndByAddresseeWhateverTheCase) {
    submit("ALICE", "first", "one");
    submit("Bob", "second", "two");
    submit("alice", "third", "three");

    auto topics = [](const std::vector<StoredLetter>& letters) {
        std::vector<std::string> result;
        for (const auto& letter : letters) result.push_back(letter.topic);
        return result;
    };
    EXPECT_EQ(topics(runtime_->mail().letters()),
              (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(topics(runtime_->mail().letters("Alice")),
              (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(topics(runtime_->mail().letters("CAROL")), std::vector<std::string>{});
}

TEST_F(MailStoreTest, ALetterSubmittedOutsideANightIsThereForTheNextHost) {
    submit("ALICE", "kept", "body");
    runtime_.reset();
    Runtime next(on(dir_.path()));
    ASSERT_EQ(next.mail().letters().size(), 1u);
    EXPECT_EQ(next.mail().letters()[0].topic, "kept");
}

TEST_F(MailStoreTest, TheNightsLettersCommitOrRollBackWithTheNight) {
    submit("ALICE", "before", "kept before the night");
    for (bool keep : {false, true}) {
        runtime_->mail().open();
        runtime_->store().begin_night();
        submit("Bob", keep ? "kept night" : "dropped night", "body");
        runtime_->store().end_night(keep);
    }
    runtime_.reset();
    Runtime next(on(dir_.path()));
    std::vector<std::string> topics;
    for (const auto& letter : next.mail().letters()) topics.push_back(letter.topic);
    EXPECT_EQ(topics, (std::vector<std::string>{"before", "kept night"}));
}

TEST_F(MailStoreTest, ListingADirectoryWithoutMailCreatesNothing) {
    EXPECT_TRUE(runtime_->mail().letters().empty());
    EXPECT_FALSE(runtime_->mail().letter(1));
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / MailStore::file_name));
}

TEST_F(MailStoreTest, AFileThatIsNotAMailStoreIsRefusedClearly) {
    runtime_.reset();
    testing::write_text(dir_.path() / MailStore::file_name, "not a database at all, just text\n");
    Runtime next(on(dir_.path()));
    EXPECT_THROW(next.mail().letters(), HostError);
}

// mail.dat exists and holds one letter "before"; no runtime is open. The next runtime waits
// 200 ms for a lock, which every lock here outlasts.
class LockedMailTest : public MailStoreTest {
  protected:
    void SetUp() override {
        MailStoreTest::SetUp();
        submit("ALICE", "before", "body");
        runtime_.reset();
        watcher_.seen.clear();
    }
    void reopen() {
        RuntimeOptions options = on(dir_.path());
        options.busy_timeout = std::chrono::milliseconds(200);
        runtime_ = std::make_unique<Runtime>(options);
        runtime_->set_observer(&watcher_);
    }
    // A runtime whose mail.dat may not grow by a page: as on a full disk, a letter's write fails
    // with SQLITE_FULL.
    void reopen_on_a_full_disk() {
        reopen();
        runtime_->mail().open();
        ASSERT_EQ(sqlite3_exec(runtime_->store().connection(), "PRAGMA mail.max_page_count = 1",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    // Submits a letter too long for any page mail.dat has: it needs pages of its own.
    void submit_too_big() {
        const std::string body(3 * MailStore::new_file_page_size, 'x');
        Header header = header_for("Bob", "too big", 0);
        runtime_->mail_submit(work_.data(), header.data(), body.c_str(), 0, 0, 0, 0);
    }
    std::vector<std::string> topics_kept() {
        Runtime next(on(dir_.path()));
        std::vector<std::string> topics;
        for (const auto& letter : next.mail().letters()) topics.push_back(letter.topic);
        return topics;
    }
};

TEST_F(LockedMailTest, ALockedMailStoreIsSaidToBeLockedNotForeign) {
    {
        HeldLock lock(dir_.path() / MailStore::file_name, HeldLock::Kind::exclusive);
        reopen();
        try {
            runtime_->mail().letters();
            ADD_FAILURE() << "read a mail store locked by another process";
        } catch (const HostError& error) {
            EXPECT_THAT(error.what(),
                        HasSubstr("mail.dat is locked by another process; waited 200 ms"));
            EXPECT_THAT(error.what(), Not(HasSubstr("not a mail store")));
        }
    }
    // Once the lock is gone the same runtime reads it.
    ASSERT_EQ(runtime_->mail().letters().size(), 1u);
    EXPECT_EQ(runtime_->mail().letters()[0].topic, "before");
}

TEST_F(LockedMailTest, ALetterWhoseCommitMeetsALockIsNotKept) {
    {
        HeldLock lock(dir_.path() / MailStore::file_name, HeldLock::Kind::read);
        reopen();
        Header header = header_for("Bob", "refused", 0);
        try {
            runtime_->mail_submit(work_.data(), header.data(), "body", 0, 0, 0, 0);
            ADD_FAILURE() << "a letter was stored past a lock";
        } catch (const HostError& error) {
            EXPECT_THAT(error.what(),
                        ::testing::StartsWith("mail_submit: the letter was not kept"));
            EXPECT_THAT(error.what(),
                        HasSubstr("mail.dat is locked by another process; waited 200 ms"));
        }
        EXPECT_EQ(runtime_->mail().letters().size(), 1u) << "the runtime sees the lost letter";
        EXPECT_EQ(watcher_.seen, std::vector<std::string>{}) << "the lost letter was announced";
    }
    runtime_.reset();
    EXPECT_EQ(topics_kept(), std::vector<std::string>{"before"});
}

TEST_F(LockedMailTest, ALetterThatFindsTheDiskFullSaysSo) {
    reopen_on_a_full_disk();
    try {
        submit_too_big();
        ADD_FAILURE() << "the letter was stored";
    } catch (const HostError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "mail_submit: the letter cannot be stored: the disk is full while writing "
                  "mail.dat");
    }
    runtime_.reset();
    EXPECT_EQ(topics_kept(), std::vector<std::string>{"before"});
}

// A letter that finds the disk full may have SQLite roll the night's whole transaction back: the
// night has lost its work, writes no more of it and is not kept, however the letter failed.
TEST_F(LockedMailTest, ANightWhoseLetterMadeSqliteRollItBackIsNotKept) {
    reopen_on_a_full_disk();
    KeyedStore& store = runtime_->store();
    store.begin_night();
    testing::put_account(*runtime_, account("Carol"));
    EXPECT_THROW(submit_too_big(), HostError);
    if (sqlite3_get_autocommit(store.connection()) == 0)
        GTEST_SKIP() << "this SQLite kept the transaction open after the failed write";
    EXPECT_THROW(testing::put_account(*runtime_, account("Dave")), HostError)
        << "a write joined a night whose work was rolled back";
    try {
        store.end_night(true);
        ADD_FAILURE() << "a night whose work was rolled back was reported kept";
    } catch (const HostError& error) {
        EXPECT_THAT(error.what(), HasSubstr("cannot be committed"));
    }
    runtime_.reset();
    EXPECT_EQ(topics_kept(), std::vector<std::string>{"before"});
    Runtime next(on(dir_.path()));
    EXPECT_FALSE(testing::stored_account(next, "Carol").has_value());
    EXPECT_FALSE(testing::stored_account(next, "Dave").has_value());
}

// Every field of a letter in one text, so that two letters compare whole.
std::string whole(const StoredLetter& letter) {
    return std::to_string(letter.id) + "|" + letter.sender + "|" + letter.addressee + "|" +
           letter.topic + "|" + std::to_string(letter.date) + "|" + std::to_string(letter.time) +
           "|" + std::to_string(letter.flags) + "|" + letter.body;
}

std::vector<std::string> whole(const std::vector<StoredLetter>& letters) {
    std::vector<std::string> texts;
    for (const StoredLetter& letter : letters) texts.push_back(whole(letter));
    return texts;
}

// The letters a read hands out, each copied as it comes (the reader reuses its letter).
std::vector<std::string> visited(const std::function<void(const LetterVisitor&)>& read) {
    std::vector<std::string> texts;
    read([&](const StoredLetter& letter) { texts.push_back(whole(letter)); });
    return texts;
}

// The schemas attached to the runtime's connection, with their files ("" for a private one).
std::map<std::string, std::string> attached(Runtime& runtime) {
    std::map<std::string, std::string> schemas;
    sqlite3_stmt* list = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(runtime.store().connection(),
                                 "SELECT name, file FROM pragma_database_list", -1, &list, nullptr),
              SQLITE_OK);
    while (sqlite3_step(list) == SQLITE_ROW)
        schemas[reinterpret_cast<const char*>(sqlite3_column_text(list, 0))] =
            reinterpret_cast<const char*>(sqlite3_column_text(list, 1));
    sqlite3_finalize(list);
    return schemas;
}

// Letters of varied lengths to both users; a long body spills onto overflow pages, and the
// bodies of a later letter are shorter than the one before, so a reused letter must not keep
// the tail of the last.
class StreamedLettersTest : public MailStoreTest {
  protected:
    void SetUp() override {
        MailStoreTest::SetUp();
        submit("ALICE", "first", "a body of some length\n", 16);
        submit("Bob", "second", "b", 0);
        submit("alice", "third", std::string(9000, 'x').c_str(), 0);
        submit("BOB", "fourth", "", 3);
        submit("Alice", "fifth", "\x1b[2J five", 0);
    }
};

TEST_F(StreamedLettersTest, ReadsHandOutTheLettersThatLettersGathers) {
    MailStore& mail = runtime_->mail();
    EXPECT_EQ(visited([&](const LetterVisitor& v) { mail.for_each_letter(std::nullopt, v); }),
              whole(mail.letters()));
    EXPECT_EQ(visited([&](const LetterVisitor& v) { mail.for_each_letter("aLiCe", v); }),
              whole(mail.letters("ALICE")));
    EXPECT_EQ(whole(mail.letters("ALICE")).size(), 3u);
    EXPECT_EQ(visited([&](const LetterVisitor& v) { mail.for_each_letter("CAROL", v); }),
              std::vector<std::string>{});
}

TEST_F(StreamedLettersTest, AHeadersReadLeavesOnlyTheBodyOut) {
    std::vector<StoredLetter> expected = runtime_->mail().letters();
    for (StoredLetter& letter : expected) letter.body.clear();
    EXPECT_EQ(visited([&](const LetterVisitor& v) {
                  runtime_->mail().for_each_letter(std::nullopt, v, LetterParts::headers);
              }),
              whole(expected));
    EXPECT_EQ(visited([&](const LetterVisitor& v) {
                  runtime_->mail().for_each_letter_between(1, 5, v, LetterParts::headers);
              }),
              whole(expected));
}

TEST_F(StreamedLettersTest, ARangeHoldsTheIdsFromTheFirstToTheLastBothIncluded) {
    const std::vector<StoredLetter> all = runtime_->mail().letters();
    ASSERT_EQ(all.size(), 5u);
    const int64_t first = all.front().id;
    struct Case {
        int64_t from;  // counted from the first letter's id
        int64_t to;
        std::vector<size_t> expected;  // indexes into all
    };
    const Case cases[] = {
        {1, 3, {1, 2, 3}},       {2, 2, {2}}, {3, 1, {}}, {-5, 0, {0}}, {4, 9, {4}}, {5, 9, {}},
        {0, 4, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> expected;
        for (size_t index : c.expected) expected.push_back(whole(all[index]));
        EXPECT_EQ(visited([&](const LetterVisitor& v) {
                      runtime_->mail().for_each_letter_between(first + c.from, first + c.to, v);
                  }),
                  expected)
            << c.from << " to " << c.to;
    }
    EXPECT_EQ(whole(*runtime_->mail().letter(first + 2)), whole(all[2]));
}

TEST_F(StreamedLettersTest, WhatAVisitorThrowsEndsTheReadAndTheStoreReadsOnAfterwards) {
    int seen = 0;
    EXPECT_THROW(runtime_->mail().for_each_letter(std::nullopt,
                                                  [&](const StoredLetter&) {
                                                      if (++seen == 2)
                                                          throw HostError("enough");
                                                  }),
                 HostError);
    EXPECT_EQ(seen, 2);
    // A visitor may read the store again; the insert goes on too.
    std::vector<std::string> inner;
    runtime_->mail().for_each_letter("Bob", [&](const StoredLetter& letter) {
        inner.push_back(whole(*runtime_->mail().letter(letter.id)));
    });
    EXPECT_EQ(inner, whole(runtime_->mail().letters("Bob")));
    submit("Bob", "sixth", "six");
    EXPECT_EQ(runtime_->mail().letters().size(), 6u);
}

TEST(MailStoreReads, ADirectoryWithoutMailHandsOutNothingAndCreatesNothing) {
    TempDir dir;
    Runtime runtime(on(dir.path()));
    int seen = 0;
    runtime.mail().for_each_letter(std::nullopt, [&](const StoredLetter&) { ++seen; });
    runtime.mail().for_each_letter_between(1, 100, [&](const StoredLetter&) { ++seen; });
    EXPECT_EQ(seen, 0);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / MailStore::file_name));
    EXPECT_FALSE(attached(runtime).contains(MailStore::schema));
}

// The insert is prepared once per attachment: the store closed and opened again (by submit
// itself, or by open) stores every letter, and a close comes only outside the night's work.
TEST_F(MailStoreTest, TheInsertSurvivesTheStoreBeingClosedAndOpenedAgain) {
    submit("ALICE", "one", "1");
    runtime_->mail().close();
    EXPECT_FALSE(attached(*runtime_).contains(MailStore::schema));
    EXPECT_FALSE(runtime_->mail().attached());
    submit("Bob", "two", "2");  // attaches on its own
    EXPECT_TRUE(attached(*runtime_).contains(MailStore::schema));
    runtime_->mail().close();
    runtime_->mail().close();  // closing a closed store does nothing

    runtime_->mail().open();
    KeyedStore& store = runtime_->store();
    store.begin_night();
    submit("ALICE", "three", "3");
    EXPECT_THROW(runtime_->mail().close(), HostError) << "detached during the night";
    EXPECT_TRUE(runtime_->mail().attached());
    submit("Bob", "four", "4");
    store.end_night(true);

    runtime_.reset();
    Runtime next(on(dir_.path()));
    std::vector<std::string> topics;
    for (const auto& letter : next.mail().letters()) topics.push_back(letter.topic);
    EXPECT_EQ(topics, (std::vector<std::string>{"one", "two", "three", "four"}));
}

// A new store is made with large pages; one made before with SQLite's 4 KiB pages takes letters,
// lists them and keeps its pages.
TEST_F(MailStoreTest, ANewStoreHasLargePagesAndOneMadeWithSmallPagesKeepsThem) {
    const std::filesystem::path mail = dir_.path() / MailStore::file_name;
    submit("ALICE", "first", "one");
    EXPECT_EQ(page_size_of(mail), MailStore::new_file_page_size);

    runtime_.reset();
    ASSERT_TRUE(run_sql_elsewhere(mail, "PRAGMA page_size = 4096; VACUUM"));
    ASSERT_EQ(page_size_of(mail), 4096);
    runtime_ = std::make_unique<Runtime>(on(dir_.path()));
    const std::string body(500, 'x');
    for (int i = 0; i < 200; ++i)
        submit(i % 2 == 0 ? "ALICE" : "Bob", "letter " + std::to_string(i), body.c_str());
    runtime_.reset();

    Runtime next(on(dir_.path()));
    EXPECT_EQ(next.mail().letters().size(), 201u);
    EXPECT_EQ(next.mail().letters("bob").size(), 100u);
    EXPECT_EQ(next.mail().letters().back().topic, "letter 199");
    EXPECT_EQ(page_size_of(mail), 4096);
    EXPECT_TRUE(integrity_ok(mail));
}

// A night's letters go to the file as the cache fills, whatever the pages' size: the mail store's
// cache holds what the keyed files' caches hold, a few MiB, not the night's letters.
TEST_F(MailStoreTest, ANightsLettersTakeNoMoreMemoryThanTheCacheHolds) {
    runtime_->mail().open();
    KeyedStore& store = runtime_->store();
    store.begin_night();
    const std::string body(2000, 'x');
    for (int i = 0; i < 12000; ++i) {  // some 24 MB of letters
        Header header = header_for(i % 2 == 0 ? "ALICE" : "Bob", "letter", 0);
        runtime_->mail_submit(work_.data(), header.data(), body.c_str(), 0, 0, 0, 0);
    }
    const int used = testing::cache_bytes_in_use(store.connection());
    ASSERT_GE(used, 0);
    EXPECT_LT(used, 8 << 20) << "bytes in SQLite's caches";
    store.end_night(true);
    EXPECT_EQ(runtime_->mail().letters("bob").size(), 6000u);
}

// A letter whose store fails (the journal cannot be made, written or synced) is not kept, and the
// same store, its insert prepared before, keeps the next letter once the fault is gone.
class FailedInsertTest : public ::testing::Test {
  protected:
    void SetUp() override {
        options_ = on(dir_.path());
        options_.sqlite_vfs = FaultVfs::install();
        runtime_ = std::make_unique<Runtime>(options_);
        testing::put_account(*runtime_, account("ALICE"));
        FaultVfs::reset();
        submit("before");
    }
    void TearDown() override { FaultVfs::reset(); }

    void submit(const std::string& topic) {
        Header header = header_for("ALICE", topic, 0);
        runtime_->mail_submit(work_.data(), header.data(), "body", 0, 0, 0, 0);
    }
    std::vector<std::string> topics_kept() {
        runtime_.reset();
        Runtime next(on(dir_.path()));
        std::vector<std::string> topics;
        for (const auto& letter : next.mail().letters()) topics.push_back(letter.topic);
        return topics;
    }

    TempDir dir_;
    RuntimeOptions options_;
    std::unique_ptr<Runtime> runtime_;
    std::array<uint8_t, mail_work_area_size> work_{};
};

TEST_F(FailedInsertTest, ALetterWhoseStoreFailsIsNotKeptAndTheNextOneIs) {
    struct Case {
        FileCall call;
        int error;
        const char* said;
    };
    const Case cases[] = {
        {FileCall::open, SQLITE_CANTOPEN, "mail_submit: the letter cannot be stored: "},
        {FileCall::write, SQLITE_FULL, "the disk is full while writing mail.dat"},
        {FileCall::sync, SQLITE_IOERR_FSYNC, "mail_submit: the letter was not kept: "},
    };
    std::vector<std::string> expected{"before"};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::file_call_name(c.call));
        FaultVfs::reset();
        FaultVfs::inject({"mail.dat-journal", c.call, 0, c.error});
        try {
            submit("refused");
            ADD_FAILURE() << "the letter was stored past the fault";
        } catch (const HostError& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.said));
        }
        EXPECT_EQ(FaultVfs::faults_injected(), 1);
        FaultVfs::reset();
        const std::string topic = std::string("after ") + testing::file_call_name(c.call);
        submit(topic);
        expected.push_back(topic);
    }
    EXPECT_EQ(topics_kept(), expected);
}

// A night whose letters cannot be committed keeps none of them, nor anything else of itself; the
// insert prepared in it stores the next letter.
TEST_F(FailedInsertTest, ANightThatCannotCommitItsLettersKeepsNothingAndTheNextLetterIsKept) {
    KeyedStore& store = runtime_->store();
    runtime_->mail().open();
    store.begin_night();
    testing::put_account(*runtime_, account("Carol"));
    submit("in the night");
    FaultVfs::reset();
    FaultVfs::inject({"mail.dat-journal", FileCall::sync, 0, SQLITE_IOERR_FSYNC});
    EXPECT_THROW(store.end_night(true), HostError);
    EXPECT_EQ(FaultVfs::faults_injected(), 1);
    FaultVfs::reset();
    submit("next");
    EXPECT_EQ(topics_kept(), (std::vector<std::string>{"before", "next"}));
    Runtime next(on(dir_.path()));
    EXPECT_FALSE(testing::stored_account(next, "Carol").has_value());
}

// A preview finds no mail.dat made for it: a private empty store stands in, under the same
// schema, and goes with the runtime; a mail.dat that is there is the one it reads.
TEST(PreviewMail, AMissingMailStoreIsStoodInForAndNeverCreated) {
    TempDir dir;
    {
        Runtime setup(on(dir.path()));
        testing::put_account(setup, account("ALICE"));
    }
    const auto before = testing::directory_snapshot(dir.path());
    {
        RuntimeOptions options = on(dir.path());
        options.preview = true;
        Runtime preview(options);
        std::array<uint8_t, mail_work_area_size> work{};
        Header header = header_for("ALICE", "previewed", 0);
        preview.mail_submit(work.data(), header.data(), "body", 0, 0, 0, 0);
        ASSERT_EQ(preview.mail().letters().size(), 1u);
        EXPECT_EQ(preview.mail().letters()[0].topic, "previewed");
        EXPECT_EQ(attached(preview).at(MailStore::schema), "") << "not a private database";
        EXPECT_FALSE(std::filesystem::exists(dir.path() / MailStore::file_name));

        // A failure of the stand-in says which file it is, not mail.dat.
        ASSERT_EQ(sqlite3_exec(preview.store().connection(), "PRAGMA mail.max_page_count = 1",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        const std::string body(3 * MailStore::new_file_page_size, 'x');
        try {
            preview.mail_submit(work.data(), header.data(), body.c_str(), 0, 0, 0, 0);
            ADD_FAILURE() << "the letter was stored";
        } catch (const HostError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "mail_submit: the letter cannot be stored: the disk is full while writing "
                      "the preview's private stand-in for mail.dat");
        }
    }
    EXPECT_EQ(testing::directory_snapshot(dir.path()), before);
}

TEST(PreviewMail, AMailStoreThatIsThereIsReadAndARolledBackNightLeavesItAsItWas) {
    TempDir dir;
    {
        Runtime setup(on(dir.path()));
        testing::put_account(setup, account("ALICE"));
        std::array<uint8_t, mail_work_area_size> work{};
        Header header = header_for("ALICE", "stored", 0);
        setup.mail_submit(work.data(), header.data(), "body", 0, 0, 0, 0);
    }
    const auto before = testing::directory_snapshot(dir.path());
    {
        RuntimeOptions options = on(dir.path());
        options.preview = true;
        Runtime preview(options);
        preview.mail().open();
        EXPECT_EQ(attached(preview).at(MailStore::schema),
                  (dir.path() / MailStore::file_name).string());
        preview.store().begin_night();
        std::array<uint8_t, mail_work_area_size> work{};
        Header header = header_for("ALICE", "previewed", 0);
        preview.mail_submit(work.data(), header.data(), "body", 0, 0, 0, 0);
        std::vector<std::string> topics;
        for (const auto& letter : preview.mail().letters()) topics.push_back(letter.topic);
        EXPECT_EQ(topics, (std::vector<std::string>{"stored", "previewed"}));
        preview.store().end_night(false);
    }
    EXPECT_EQ(testing::directory_snapshot(dir.path()), before);
}

TEST(FinishLetterText, ControlCharactersBecomeSpacesButLineBreaksAndTabsStay) {
    TempDir dir;
    Runtime runtime(on(dir.path()));
    struct Case {
        std::string before;
        std::string after;
    };
    const Case cases[] = {
        {"plain text\n", "plain text\n"},
        {"a\tb\nc", "a\tb\nc"},
        {"\x1b[2Jclear", " [2Jclear"},
        {"bell\a and\rreturn", "bell  and return"},
        {"del\x7f", "del "},
        {"\xc4\xe9 high bytes", "\xc4\xe9 high bytes"},
    };
    for (const Case& c : cases) {
        std::vector<char> text(c.before.begin(), c.before.end());
        text.push_back('\0');
        runtime.finish_letter_text(text.data(), static_cast<int16_t>(text.size()));
        EXPECT_EQ(std::string(text.data()), c.after) << c.before;
    }

    // Nothing at or beyond the capacity is touched, and the text ends at its terminator.
    char bounded[8] = {'\x01', '\x02', '\0', '\x03', '\x04', '\x05', '\x06', '\x07'};
    runtime.finish_letter_text(bounded, 2);
    EXPECT_EQ(std::string(bounded, 8), std::string("  \0\x03\x04\x05\x06\x07", 8));
    runtime.finish_letter_text(bounded + 3, 2);
    EXPECT_EQ(std::string(bounded, 8), std::string("  \0  \x05\x06\x07", 8));
}

// --- A night's letters, held and written many at once -------------------------------------------

// A letter as the night submits it and as the store must give it back.
struct NightLetter {
    int64_t id = 0;
    std::string addressee;
    std::string topic;
    std::string body;
    uint32_t flags = 0;
    bool operator==(const NightLetter&) const = default;
};

// Letters submitted through the runtime on a BBS of ALICE and Bob, each different in every field
// the store keeps, with the ids the observer was told.
class NightLettersTest : public ::testing::Test {
  protected:
    struct IdWatcher : RuntimeObserver {
        std::vector<int64_t> ids;
        void mail_submitted(const std::string&, int64_t letter_id) override {
            ids.push_back(letter_id);
        }
    };

    void SetUp() override { fresh_board(); }

    // A new BBS of ALICE and Bob, for each case of a table.
    void fresh_board() {
        runtime_.reset();
        dir_ = std::make_unique<TempDir>();
        runtime_ = std::make_unique<Runtime>(on(path()));
        testing::put_account(*runtime_, account("ALICE"));
        testing::put_account(*runtime_, account("Bob"));
        runtime_->set_observer(&watcher_);
        runtime_->mail().open();
    }

    const std::filesystem::path& path() const { return dir_->path(); }
    std::filesystem::path mail_file() const { return path() / MailStore::file_name; }
    KeyedStore& store() { return runtime_->store(); }

    // Submits letter number (its fields made from it) and returns it with the id it was given.
    NightLetter submit(int number, const std::string& body_text = {}) {
        NightLetter letter{.addressee = number % 2 == 0 ? "ALICE" : "Bob",
                           .topic = "letter " + std::to_string(number),
                           .body = body_text.empty()
                                       ? "Dear user " + std::to_string(number) + "," +
                                             std::string(static_cast<size_t>(number % 7), 'x')
                                       : body_text,
                           .flags = static_cast<uint32_t>(number % 3 == 0 ? 16 : 0)};
        Header header = header_for(letter.addressee, letter.topic, letter.flags);
        runtime_->mail_submit(work_.data(), header.data(), letter.body.c_str(), 0, 0, 0, 0);
        letter.id = watcher_.ids.back();
        return letter;
    }
    std::vector<NightLetter> submit_all(int first, int count) {
        std::vector<NightLetter> letters;
        for (int number = first; number < first + count; ++number)
            letters.push_back(submit(number));
        return letters;
    }

    static std::vector<NightLetter> letters_of(MailStore& mail) {
        std::vector<NightLetter> letters;
        for (const StoredLetter& stored : mail.letters()) {
            EXPECT_EQ(stored.sender, "Sysop");
            EXPECT_EQ(stored.date, 0x5861);
            EXPECT_EQ(stored.time, 0x1000);
            letters.push_back(
                {stored.id, stored.addressee, stored.topic, stored.body, stored.flags});
        }
        return letters;
    }
    // What mail.dat holds once this runtime is gone, read by another.
    std::vector<NightLetter> letters_kept() {
        runtime_.reset();
        Runtime next(on(path()));
        return letters_of(next.mail());
    }
    int64_t sequence_kept() {
        sqlite3* db = nullptr;
        int64_t seq = -1;
        if (sqlite3_open_v2(mail_file().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* query = nullptr;
            sqlite3_prepare_v2(db, "SELECT seq FROM sqlite_sequence WHERE name = 'letters'", -1,
                               &query, nullptr);
            if (sqlite3_step(query) == SQLITE_ROW)
                seq = sqlite3_column_int64(query, 0);
            sqlite3_finalize(query);
        }
        sqlite3_close(db);
        return seq;
    }

    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<Runtime> runtime_;
    IdWatcher watcher_;
    std::array<uint8_t, mail_work_area_size> work_{};
};

// The night's letters, however many are held when it ends, are stored whole and in order, with
// the ids they were given as they were submitted: the ids SQLite gives, one past the greatest it
// ever gave, also when the last letter given one was removed since.
TEST_F(NightLettersTest, ANightsLettersAreStoredWithTheIdsTheyWereGiven) {
    const int counts[] = {1, 2, 63, 64, 65, 66, 129, 200};
    for (int count : counts) {
        SCOPED_TRACE(std::to_string(count) + " letters");
        fresh_board();
        std::vector<NightLetter> expected = submit_all(0, 3);
        runtime_->mail().close();
        ASSERT_TRUE(run_sql_elsewhere(mail_file(), "DELETE FROM letters WHERE id = 3"));
        expected.pop_back();
        runtime_->mail().open();

        store().begin_night();
        const std::vector<NightLetter> night = submit_all(100, count);
        store().end_night(true);

        expected.insert(expected.end(), night.begin(), night.end());
        for (size_t i = 0; i < night.size(); ++i)
            ASSERT_EQ(night[i].id, 4 + static_cast<int64_t>(i));
        EXPECT_EQ(letters_kept(), expected);
        EXPECT_EQ(sequence_kept(), 3 + count);
        EXPECT_TRUE(integrity_ok(mail_file()));
    }
}

// A read of the store during the night finds every letter submitted so far, held or not.
TEST_F(NightLettersTest, TheStoreReadDuringTheNightHasEveryLetterSubmittedSoFar) {
    store().begin_night();
    std::vector<NightLetter> expected = submit_all(0, 70);  // the first, 64 together, 5 held
    EXPECT_EQ(letters_of(runtime_->mail()), expected);
    const std::vector<NightLetter> more = submit_all(70, 3);
    expected.insert(expected.end(), more.begin(), more.end());
    std::vector<int64_t> between;
    runtime_->mail().for_each_letter_between(
        more.front().id, more.back().id,
        [&](const StoredLetter& letter) { between.push_back(letter.id); }, LetterParts::headers);
    EXPECT_EQ(between, (std::vector<int64_t>{71, 72, 73}));
    store().end_night(true);
    EXPECT_EQ(letters_kept(), expected);
}

// A letter removed during the night by SQL on the connection leaves its id given: the next letter
// held gets the one after it, as SQLite's own insert would.
TEST_F(NightLettersTest, AnIdGivenOnceIsNotGivenAgainWhenItsLetterIsRemoved) {
    store().begin_night();
    std::vector<NightLetter> expected = submit_all(0, 3);
    EXPECT_EQ(letters_of(runtime_->mail()), expected);  // the held ones written
    ASSERT_EQ(sqlite3_exec(store().connection(), "DELETE FROM mail.letters WHERE id = 3", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    expected.pop_back();
    const std::vector<NightLetter> after = submit_all(10, 2);
    EXPECT_EQ(after.front().id, 4);
    expected.insert(expected.end(), after.begin(), after.end());
    store().end_night(true);
    EXPECT_EQ(letters_kept(), expected);
}

// A batch rolled back takes the letters held within it, and only those: the ones held before it
// began are kept, and the letters after it get the ids the rollback gave back.
TEST_F(NightLettersTest, ABatchRolledBackTakesOnlyItsOwnLetters) {
    store().begin_night();
    std::vector<NightLetter> expected = submit_all(0, 3);  // one written, two held
    {
        KeyedStore::Transaction batch(store());
        submit_all(10, 5);
    }
    const std::vector<NightLetter> after = submit_all(20, 2);
    EXPECT_EQ(after.front().id, expected.back().id + 1);
    expected.insert(expected.end(), after.begin(), after.end());
    {
        KeyedStore::Transaction batch(store());
        const std::vector<NightLetter> kept = submit_all(30, 2);
        batch.commit();
        expected.insert(expected.end(), kept.begin(), kept.end());
    }
    {
        // Letters held in a batch that ended belong to the batch around it.
        KeyedStore::Transaction outer(store());
        {
            KeyedStore::Transaction inner(store());
            submit_all(40, 2);
            inner.commit();
        }
    }
    EXPECT_EQ(letters_of(runtime_->mail()), expected);
    store().end_night(true);
    EXPECT_EQ(letters_kept(), expected);
    EXPECT_EQ(sequence_kept(), expected.back().id);
}

TEST_F(NightLettersTest, ANightRolledBackKeepsNoneOfItsLettersNorTheirIds) {
    const std::vector<NightLetter> before = submit_all(0, 1);
    store().begin_night();
    submit_all(10, 70);
    store().end_night(false);
    store().begin_night();
    const std::vector<NightLetter> night = submit_all(20, 2);
    store().end_night(true);
    EXPECT_EQ(night.front().id, 2);
    std::vector<NightLetter> expected = before;
    expected.insert(expected.end(), night.begin(), night.end());
    EXPECT_EQ(letters_kept(), expected);
}

// Held letters that find the disk full when they are written stop the night or the batch they
// belong to: when 64 are held, mail_submit says so, and the night or batch can no longer be kept;
// when fewer, the commit says so. Nothing of it is kept either way, not even the letter written
// at once, nor its other records: the letters reported submitted are not there to keep.
TEST_F(NightLettersTest, HeldLettersThatFindTheDiskFullLeaveNothingOfTheirNightOrBatch) {
    struct Case {
        int letters_after_the_first;
        bool in_batch;
        const char* said;
    };
    const std::string cannot_be_stored =
        "mail_submit: the letter cannot be stored: the disk is full while writing mail.dat";
    const std::string night_not_committed =
        "the night's letters and ledger changes cannot be committed: " + cannot_be_stored;
    const std::string batch_not_committed =
        "the batch's records cannot be committed: " + cannot_be_stored;
    const Case cases[] = {
        {HeldLetters::at_most - 1, false, night_not_committed.c_str()},
        {HeldLetters::at_most, false, cannot_be_stored.c_str()},
        {HeldLetters::at_most - 1, true, batch_not_committed.c_str()},
        {HeldLetters::at_most, true, cannot_be_stored.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.letters_after_the_first) +
                     (c.in_batch ? " in a batch" : " in a night"));
        fresh_board();
        const std::vector<NightLetter> before = submit_all(0, 1);
        std::optional<KeyedStore::Transaction> batch;
        if (c.in_batch)
            batch.emplace(store());
        else
            store().begin_night();
        testing::put_account(*runtime_, account("CAROL"));
        submit(1);
        // Every page the file has now is all it may have.
        ASSERT_EQ(sqlite3_exec(store().connection(), "PRAGMA mail.max_page_count = 1", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        const std::string too_big(3 * MailStore::new_file_page_size, 'x');
        std::string said;
        try {
            for (int i = 0; i < c.letters_after_the_first; ++i) submit(2 + i, too_big);
        } catch (const HostError& error) {
            said = error.what();
        }
        std::string ended = "kept";
        try {
            if (c.in_batch)
                batch->commit();
            else
                store().end_night(true);
        } catch (const HostError& error) {
            ended = error.what();
        }
        batch.reset();
        EXPECT_EQ(said.empty() ? ended : said, c.said);
        EXPECT_NE(ended, "kept");
        EXPECT_FALSE(store().in_night());
        EXPECT_FALSE(testing::stored_account(*runtime_, "CAROL").has_value());
        EXPECT_EQ(letters_kept(), before);
        EXPECT_TRUE(integrity_ok(mail_file()));
    }
}

// A night whose transaction SQLite rolled back by itself (a failed write of the record of kept
// nights) takes its held letters with it: none of them turns up in a later transaction.
TEST_F(NightLettersTest, HeldLettersGoWithATransactionSqliteRolledBack) {
    RuntimeOptions options = on(path());
    options.sqlite_vfs = FaultVfs::install();
    runtime_.reset();
    runtime_ = std::make_unique<Runtime>(options);
    runtime_->set_observer(&watcher_);
    attach_kept_nights(*runtime_);
    store().begin_night();
    submit_all(0, 5);  // one written, four held
    FaultVfs::reset();
    FaultVfs::inject({"nights.dat-journal", FileCall::write, 0, SQLITE_IOERR_WRITE});
    EXPECT_THROW(record_kept_night(*runtime_, {"2026-12-22", "03:00:00"}), HostError);
    FaultVfs::reset();
    store().end_night(false);
    const std::vector<NightLetter> after = submit_all(10, 1);
    EXPECT_EQ(after.front().id, 1);
    EXPECT_EQ(letters_kept(), after);
}

// SQL on the connection that must see every letter, or gives a letter an id of its own, has the
// store write what it holds first.
TEST_F(NightLettersTest, SqlOnTheConnectionSeesEveryLetterOnceTheHeldOnesAreWritten) {
    store().begin_night();
    std::vector<NightLetter> expected = submit_all(0, 3);
    runtime_->mail().write_held_letters();
    sqlite3* db = store().connection();
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM mail.letters", -1, &count, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(count, 0), 3);
    sqlite3_finalize(count);
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO mail.letters(sender, addressee, topic, date, time, flags, "
                           "body) VALUES ('Sysop', 'ALICE', 'by SQL', 22625, 4096, 0, 'sql')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_last_insert_rowid(db), 4);
    expected.push_back({4, "ALICE", "by SQL", "sql", 0});
    const std::vector<NightLetter> after = submit_all(10, 2);
    EXPECT_EQ(after.front().id, 5);
    expected.insert(expected.end(), after.begin(), after.end());
    store().end_night(true);
    EXPECT_EQ(letters_kept(), expected);
}

}  // namespace
}  // namespace zantok

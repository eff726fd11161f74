// The GALME mail service of the embedded host: the address check, stored letters, the night.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "host/record_layout.h"
#include "runtime/keyed_store.h"
#include "runtime/mail_store.h"
#include "runtime/runtime.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/bbs_records.h"
#include "tests/support/held_lock.h"

namespace zantok {
namespace {

using ::testing::HasSubstr;
using testing::HeldLock;
using ::testing::Not;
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
    // Submits a letter too long for any page mail.dat has.
    void submit_too_big() {
        const std::string body(20000, 'x');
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

}  // namespace
}  // namespace zantok

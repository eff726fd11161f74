// One account or one class changed, added or deleted at a time, all or nothing.
#include "sysop/record_edit.h"

#include <filesystem>
#include <utility>

#include "host/record_layout.h"
#include "runtime/ascii_case.h"
#include "runtime/keyed_store.h"
#include "runtime/runtime.h"
#include "runtime/terminal_text.h"
#include "sysop/bbs_import.h"
#include "sysop/record_removal.h"

namespace zantok {

namespace {

// As many class names as a refusal lists before it says how many more there are.
constexpr size_t most_classes_named = 20;

// Puts "; " between the problems, so that one refusal tells them all: "a" and "b" give "a; b".
std::string joined(const std::vector<std::string>& problems) {
    std::string out;
    for (const auto& problem : problems) out += (out.empty() ? "" : "; ") + problem;
    return out;
}

// The classes there are, for a refusal of a class that is not one of them.
std::string classes_there_are(Runtime& runtime) {
    const std::vector<std::string> names = stored_class_names(runtime);
    if (names.empty())
        return "the board has no classes yet";
    std::string out = names.size() == 1 ? "the one class is " : "the classes are ";
    // With 23 classes, 20 are written out and the rest become " and 3 more"; with exactly 20 that
    // tail is left out.
    for (size_t i = 0; i < names.size() && i < most_classes_named; ++i)
        out += (i > 0 ? ", " : "") + terminal_text(names[i]);
    if (names.size() > most_classes_named)
        out += " and " + std::to_string(names.size() - most_classes_named) + " more";
    return out;
}

// An empty string that was given still replaces the field; only an absent value leaves it as it
// was.
void set_if_given(std::string& field, const std::optional<std::string>& given) {
    if (given)
        field = *given;
}

// Commits the record in a batch of its own.
void store_alone(KeyedStore& store, DatabaseHandle database, const RecordBytes& record) {
    // When put throws, commit is never reached and the batch is left uncommitted.
    KeyedStore::Transaction batch = store.transaction();
    store.put(database, record);
    batch.commit();
}

}  // namespace

// The base message joins both parts, as in "ALICE: no such account", while why_ keeps the second
// part alone.
EditRefused::EditRefused(Reason reason, const std::string& record, const std::string& why)
    : HostError(record + ": " + why), reason_(reason), why_(why) {}

AccountEdit set_account(Runtime& runtime, const std::string& user_id, const AccountChanges& changes,
                        WhenMissing missing) {
    KeyedStore& store = runtime.store();
    const DatabaseHandle accounts = store.account_database();
    // Opened first, when there is one to open: opening a keyed file commits what is open, and the
    // account is to be read and written in one transaction.
    if (std::filesystem::exists(runtime.directory() / KeyedStore::class_file_name))
        store.class_database();
    AccountEdit edit;
    if (std::optional<RecordBytes> stored = store.find(accounts, user_id))
        edit.before = decode_account(stored->data());
    if (!edit.before && missing == WhenMissing::refuse)
        throw EditRefused(EditRefused::Reason::no_such_record, terminal_text(user_id),
                          "no such account");
    // Only the absence of a class is caught here; one given as an empty string goes on to
    // check_account_row with the rest of the row.
    if (!edit.before && !changes.class_name)
        throw EditRefused(EditRefused::Reason::bad_value, terminal_text(user_id),
                          "a new account needs its class");
    // The edit is made on the record's CSV row: the stored values first, then the given ones over
    // them. Column 0 is never overwritten, so a stored account keeps its own spelling of the
    // user-id, whatever letter case was asked for, and a new one takes user_id as given.
    std::vector<std::string> row =
        edit.before ? account_row(*edit.before) : account_row({.user_id = user_id});
    // The indexes must follow the column order of account_row; a column moved there would put a
    // value into the wrong field here.
    set_if_given(row[1], changes.real_name);
    set_if_given(row[2], changes.class_name);
    set_if_given(row[3], changes.days_left);
    set_if_given(row[4], changes.credits);
    set_if_given(row[5], changes.keys);
    set_if_given(row[6], changes.time_today);
    // The whole row is checked, not just the fields given, so a stored value that the check finds
    // fault with refuses the edit even when it was left alone.
    CheckedAccount checked = check_account_row(runtime, row);
    if (!checked.problems.empty()) {
        std::string why = joined(checked.problems);
        if (checked.class_unknown)
            why += " (" + classes_there_are(runtime) + ")";
        // An unknown class decides the reason even when other fields are bad too; their problems
        // still stand in why.
        throw EditRefused(checked.class_unknown ? EditRefused::Reason::unknown_class
                                                : EditRefused::Reason::bad_value,
                          terminal_text(user_id), why);
    }
    edit.after = std::move(checked.account);
    // Compared as rows after the check, so giving "30" for a days_left that is 30 already leaves
    // written false and stores nothing. An added account has no before and is stored in any case.
    edit.written = !edit.before || account_row(*edit.before) != account_row(edit.after);
    if (edit.written)
        store_alone(store, accounts, encode_account(edit.after));
    return edit;
}

ClassEdit set_class(Runtime& runtime, const std::string& name, const ClassChanges& changes,
                    WhenMissing missing) {
    KeyedStore& store = runtime.store();
    ClassEdit edit;
    // Asked of the class database only when there is one, so that a refusal makes none.
    const bool have_classes =
        std::filesystem::exists(runtime.directory() / KeyedStore::class_file_name);
    if (have_classes)
        if (std::optional<RecordBytes> stored = store.find(store.class_database(), name))
            edit.before = decode_class(stored->data());
    if (!edit.before && missing == WhenMissing::refuse)
        throw EditRefused(EditRefused::Reason::no_such_record, "class " + terminal_text(name),
                          "no such class (" + classes_there_are(runtime) + ")");
    // As in set_account, the given values go over the stored row, and the name column is left as
    // it is stored.
    std::vector<std::string> row =
        edit.before ? class_row(*edit.before) : class_row({.name = name});
    set_if_given(row[1], changes.class_days);
    set_if_given(row[2], changes.credit_bit);
    set_if_given(row[3], changes.call_limit);
    set_if_given(row[4], changes.day_limit);
    set_if_given(row[5], changes.keys);
    CheckedClass checked = check_class_row(row);
    if (!checked.problems.empty())
        throw EditRefused(EditRefused::Reason::bad_value, "class " + terminal_text(name),
                          joined(checked.problems));
    edit.after = std::move(checked.bbs_class);
    edit.written = !edit.before || class_row(*edit.before) != class_row(edit.after);
    // The class_database() argument is evaluated before store_alone begins its batch. That matters
    // for the first class added, since opening a keyed file commits what is open.
    if (edit.written)
        store_alone(store, store.class_database(), encode_class(edit.after));
    return edit;
}

AccountDeletion delete_account(Runtime& runtime, const std::string& user_id) {
    // Declared before the batch and so destroyed after it: the constructor may open the ledger and
    // the destructor closes it, and neither may fall inside the open transaction.
    AccountRemoval removal(runtime);
    KeyedStore& store = runtime.store();
    KeyedStore::Transaction batch = store.transaction();
    std::optional<RemovedAccount> removed = removal.remove(user_id);
    if (!removed)
        throw EditRefused(EditRefused::Reason::no_such_record, terminal_text(user_id),
                          "no such account");
    // The commit comes before the passwords go, since they lie outside the batch. If
    // forget_passwords throws, the account and its ledger entry are already gone, which is why its
    // message starts "ALICE was deleted, but".
    batch.commit();
    AccountDeletion deletion{.account = std::move(removed->account),
                             .ledger_entry = removed->ledger_entry};
    deletion.password =
        removal.forget_passwords(terminal_text(deletion.account.user_id) + " was deleted, but") > 0;
    return deletion;
}

ClassFields delete_class(Runtime& runtime, const std::string& name) {
    KeyedStore& store = runtime.store();
    std::optional<RecordBytes> stored;
    if (std::filesystem::exists(runtime.directory() / KeyedStore::class_file_name))
        stored = store.find(store.class_database(), name);
    if (!stored)
        throw EditRefused(EditRefused::Reason::no_such_record, "class " + terminal_text(name),
                          "no such class (" + classes_there_are(runtime) + ")");
    // The name as stored, not as the caller typed it, serves from here on for the count, the
    // removal and the messages.
    ClassFields bbs_class = decode_class(stored->data());
    const std::string shown = "class " + terminal_text(bbs_class.name);
    KeyedStore::Transaction batch = store.transaction();
    // Counted inside the batch, so that no account joins the class before it goes.
    if (const int64_t in_it = accounts_in_class(runtime, bbs_class.name); in_it > 0)
        throw EditRefused(EditRefused::Reason::in_use, shown,
                          std::to_string(in_it) + (in_it == 1 ? " account is" : " accounts are") +
                              " in it; move " + (in_it == 1 ? "it" : "them") +
                              " to another class or delete " + (in_it == 1 ? "it" : "them") +
                              " first");
    remove_keyed_record(store, store.class_database(), bbs_class.name);
    batch.commit();
    return bbs_class;
}

int64_t accounts_in_class(Runtime& runtime, const std::string& name) {
    KeyedStore& store = runtime.store();
    // Every account is walked, so the cost grows with the number of accounts. The class field is
    // viewed in the raw record, without decoding the rest.
    int64_t count = 0;
    store.for_each(store.account_database(), [&](const uint8_t* account) {
        if (equal_ignoring_case(field_view(account, account_layout::class_name), name))
            ++count;
    });
    return count;
}

}  // namespace zantok

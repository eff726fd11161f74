// zantok accounts key: the SSH public keys a user may log on with through the board's SSH door.
#include "cli/key_command.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/json_array_output.h"
#include "runtime/bbs_lock.h"
#include "runtime/keyed_store.h"
#include "runtime/records.h"
#include "server/ssh_key_file.h"

namespace zantok::cli {
namespace {

// Works on the SSH keys kept for one account: adds one from a public key file, removes one by
// fingerprint, or lists them. Parsing fills one shared argument record, which the callback hands
// to change_keys. That function checks the board directory and replaces the typed user-id by the
// stored one before any key is touched. Listing takes no lock here, while adding and removing hold
// the BBS lock until they return.
struct KeyArgs {
    HostOptions host;
    std::string user_id;
    std::string add;
    std::string remove;
    bool list = false;
    bool json = false;
};

// The user-id as the account database spells it.
std::string stored_user_id(const KeyArgs& args) {
    // The runtime lives for this lookup only and is closed again before the caller opens the key
    // file.
    Runtime runtime(runtime_options(args.host));
    KeyedStore& store = runtime.store();
    std::optional<RecordBytes> account = store.find(store.account_database(), args.user_id);
    if (!account)
        throw CommandFailed("no user " + terminal_text(args.user_id) + " in " +
                            terminal_text(args.host.directory) +
                            "; an SSH key is kept only for an account");
    // Taken from the record, not the command line, so that adding, removing and listing use one
    // spelling of the user-id.
    return decode_account(account->data()).user_id;
}

// The one key of an OpenSSH public key file; the refusal names the file and the line.
server::PublicKey key_of_file(const std::string& file) {
    const std::string shown = terminal_text(file);
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw CommandFailed("cannot read the key file " + shown + ": " + std::strerror(errno));
    std::optional<server::PublicKey> key;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // The stream is binary and getline cuts at the line feed only, so a file with CR LF line
        // ends leaves a carriage return here.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        // Checked before the line is parsed, so any second line that is not blank is refused,
        // whether or not it is a key.
        if (key)
            throw CommandFailed(shown + " line " + std::to_string(number) +
                                ": a second line; a key file holds one key line, as the .pub "
                                "file ssh-keygen makes");
        server::ReadKey read = server::read_public_key_line(line);
        if (!read.key)
            throw CommandFailed(shown + " line " + std::to_string(number) + ": " + read.problem);
        key = std::move(read.key);
    }
    // The loop ends alike at the end of the file and on a read error. This comes before the check
    // for a missing key, or a failed read would be reported as a file without one.
    if (in.bad())
        throw CommandFailed("cannot read the key file " + shown);
    if (!key)
        throw CommandFailed(shown + " holds no key line");
    return *key;
}

void list_keys(const KeyArgs& args, const std::string& user_id) {
    server::SshKeyFile keys(args.host.directory);
    if (args.json) {
        JsonArrayOutput out(std::cout);
        // A user without keys gives "[]" here; the plain listing below prints nothing.
        for (const server::PublicKey& key : keys.keys_of(user_id))
            out.add(
                {{"fingerprint", key.fingerprint}, {"type", key.type}, {"comment", key.comment}});
        out.finish();
        return;
    }
    for (const server::PublicKey& key : keys.keys_of(user_id))
        std::cout << key.fingerprint << " " << key.type
                  << (key.comment.empty() ? "" : " " + terminal_text(key.comment)) << "\n";
}

void change_keys(const KeyArgs& args) {
    require_bbs_directory(args.host.directory, account_database());
    if (args.list) {
        list_keys(args, stored_user_id(args));
        return;
    }
    // Read before the lock is taken and the board touched: a file refused changes nothing.
    std::optional<server::PublicKey> added;
    if (!args.add.empty())
        added = key_of_file(args.add);
    // One writer at a time: not while a night or an import works on the BBS.
    BbsLock lock(args.host.directory);
    // Looked up under the lock, so that no other holder of it can change the account between the
    // lookup and the write.
    const std::string user_id = stored_user_id(args);
    const std::string shown = terminal_text(user_id);
    server::SshKeyFile keys(args.host.directory);
    if (added) {
        const std::string what = added->type + " key " + added->fingerprint;
        // Adding a key the user already holds is no failure, but removing one the user does not
        // hold is.
        if (keys.add(user_id, *added))
            std::cout << "Added the " << what << " for " << shown << "\n";
        else
            std::cout << shown << " holds the " << what << " already; nothing was changed\n";
        return;
    }
    if (!keys.remove(user_id, args.remove))
        throw CommandFailed(shown + " holds no key " + terminal_text(args.remove) +
                            " (zantok accounts key " + shown +
                            " --list shows its keys); nothing "
                            "was changed");
    std::cout << "Removed the key " << args.remove << " of " << shown << "\n";
}

}  // namespace

void add_key_command(CLI::App& accounts) {
    // The options write into this record and the callback reads it while parsing, after this
    // function has returned; the callback's copy of the pointer keeps it alive.
    auto args = std::make_shared<KeyArgs>();
    CLI::App* key = accounts.add_subcommand(
        "key",
        "add, remove or list the SSH public keys USER may log on with through serve --ssh; they "
        "are kept in keys.dat");
    key->add_option("USER", args->user_id, "the user-id of an account")->required()->type_name("");
    add_host_options(key, args->host, false);
    CLI::Option* add =
        key->add_option("--add", args->add, "add the key of an OpenSSH public key file (a .pub)")
            ->option_text("FILE");
    CLI::Option* remove =
        key->add_option("--remove", args->remove,
                        "remove the key of this fingerprint, SHA256:... as --list and "
                        "ssh-keygen -l show it")
            ->option_text("FINGERPRINT");
    CLI::Option* list =
        key->add_flag("--list", args->list, "show the user's keys: fingerprint, type, comment");
    CLI::Option* json =
        key->add_flag("--json", args->json, "with --list, the keys as a JSON array");
    // CLI11 applies an exclusion in both directions, so these two lines cover all three pairs.
    add->excludes(remove)->excludes(list);
    remove->excludes(list);
    json->needs(list);
    key->callback([args] {
        // The exclusions bar two actions at once, this bars none. An empty FILE or FINGERPRINT
        // counts as not given, so change_keys can take a run with neither list nor add to have a
        // fingerprint.
        if (args->add.empty() && args->remove.empty() && !args->list)
            throw UsageError("give one of --add FILE, --remove FINGERPRINT or --list");
        change_keys(*args);
    });
}

}  // namespace zantok::cli

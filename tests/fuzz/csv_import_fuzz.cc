// Fuzzes the CSV import of classes and accounts: the reader gives the same rows (or the same
// error) whether a text comes whole or in pieces of fuzzer-chosen sizes; every row it reads is
// written so that it reads back the same; an import stores all or, refused, changes no file; and
// an export imported again changes nothing and exports the same text, also into an empty BBS.
//
// The input: a byte of flags (1: the class file begins with its header, 2: the account file
// does), four bytes of piece sizes (each byte + 1), then the class file, a form feed, and the
// account file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "sysop/bbs_import.h"
#include "sysop/csv_table.h"
#include "tests/fuzz/fuzz_bbs.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/test_bbs.h"

namespace zantok::fuzzing {
namespace {

namespace fs = std::filesystem;

// What the reader made of a text: the rows it handed on, and the error that ended it, if any.
struct ReadOutcome {
    std::vector<CsvRow> rows;
    std::optional<std::string> error;
};

std::string described(const ReadOutcome& outcome) {
    std::string text;
    for (const CsvRow& row : outcome.rows) {
        text += std::to_string(row.line) + ":";
        for (const std::string& field : row.fields) text += " [" + field + "]";
        text += "\n";
    }
    if (outcome.error)
        text += "error: " + *outcome.error + "\n";
    return text;
}

// The text fed in pieces whose sizes cycle through sizes; one piece of all when sizes is empty.
ReadOutcome read_in_pieces(std::string_view text, const std::vector<size_t>& sizes) {
    ReadOutcome outcome;
    try {
        CsvReader reader("fuzz.csv", [&](CsvRow&& row) { outcome.rows.push_back(std::move(row)); });
        if (sizes.empty()) {
            reader.feed(text);
        } else {
            for (size_t at = 0, next = 0; at < text.size(); next = (next + 1) % sizes.size()) {
                const size_t size = std::min(sizes[next], text.size() - at);
                reader.feed(text.substr(at, size));
                at += size;
            }
        }
        reader.finish();
    } catch (const HostError& error) {
        outcome.error = error.what();
    }
    return outcome;
}

void check_reader(std::string_view text, const std::vector<size_t>& sizes) {
    const ReadOutcome whole = read_in_pieces(text, {});
    const ReadOutcome pieces = read_in_pieces(text, sizes);
    require_equal(described(pieces), described(whole),
                  "CSV read in pieces differs from the same text read whole");
    require_equal(described(read_in_pieces(text, {1})), described(whole),
                  "CSV read a byte at a time differs from the same text read whole");
    // Each row written out reads back as the same fields.
    for (const CsvRow& row : whole.rows) {
        std::ostringstream written;
        write_csv_row(written, row.fields);
        const ReadOutcome again = read_in_pieces(written.str(), {});
        require(!again.error && again.rows.size() == 1,
                "a row written as CSV does not read back as one row: " + shown(written.str()));
        require(again.rows[0].fields == row.fields,
                "a row written as CSV reads back otherwise: " + shown(written.str()));
    }
}

// The data rows an import of the text counts: every row the reader finds but the header. A file
// is read without the byte-order mark a spreadsheet may put first.
int64_t data_rows(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    const ReadOutcome outcome = read_in_pieces(text, {});
    return outcome.rows.empty() ? 0 : static_cast<int64_t>(outcome.rows.size()) - 1;
}

using Importer = ImportResult (*)(Runtime&, const fs::path&);

// Imports the text as a file; on a refusal no file of the BBS has changed. True when stored.
bool import_checked(const testing::BbsDirectory& bbs, Importer import, const std::string& text,
                    const char* what) {
    const fs::path file = bbs.outside() / (std::string(what) + ".csv");
    testing::write_text(file, text);
    const auto before = bbs.snapshot();
    try {
        Runtime runtime(fuzz_options(bbs.path()));
        const ImportResult result = import(runtime, file);
        require(result.rows == result.added + result.replaced,
                std::string(what) + ": rows are not the added and the replaced");
        require(result.rows == data_rows(text),
                std::string(what) + ": the import counted " + std::to_string(result.rows) +
                    " rows, the reader finds " + std::to_string(data_rows(text)));
        return true;
    } catch (const ImportRejected& rejected) {
        require(!rejected.problems().empty(), std::string(what) + ": rejected without a problem");
        require(bbs.snapshot() == before,
                std::string(what) + ": a rejected import changed the BBS: " + rejected.what());
        return false;
    }
}

struct Exported {
    std::string classes;
    std::string accounts;
};

Exported exported(const testing::BbsDirectory& bbs) {
    Runtime runtime(fuzz_options(bbs.path()));
    std::ostringstream classes;
    std::ostringstream accounts;
    export_classes(runtime, classes);
    export_accounts(runtime, accounts);
    return {classes.str(), accounts.str()};
}

void check_import(const std::string& classes, const std::string& accounts) {
    // A BBS with records already, so that rows replace some and respell a class.
    testing::BbsDirectory bbs(
        {.classes = {{.name = "GOLD", .class_days = 30},
                     {.name = "PREMIUM", .class_days = -1, .credit_bit = true, .keys = "A B"}},
         .accounts = {{.user_id = "ALICE",
                       .real_name = "Alice",
                       .class_name = "GOLD",
                       .days_left = 5,
                       .credits = 50},
                      {.user_id = "BOB", .class_name = "PREMIUM", .credits = -7}},
         .below = "bbs"});
    import_checked(bbs, &import_classes, classes, "classes");
    import_checked(bbs, &import_accounts, accounts, "accounts");

    const Exported first = exported(bbs);
    const auto before = bbs.snapshot();
    require(import_checked(bbs, &import_classes, first.classes, "exported-classes"),
            "an export of classes is refused: " + shown(first.classes));
    require(import_checked(bbs, &import_accounts, first.accounts, "exported-accounts"),
            "an export of accounts is refused: " + shown(first.accounts));
    require(bbs.snapshot() == before, "importing an export changed the BBS");
    const Exported second = exported(bbs);
    require_equal(second.classes, first.classes, "classes exported after importing their export");
    require_equal(second.accounts, first.accounts,
                  "accounts exported after importing their export");

    testing::BbsDirectory empty({.below = "bbs"});
    require(import_checked(empty, &import_classes, first.classes, "exported-classes"),
            "an export of classes is refused by an empty BBS: " + shown(first.classes));
    require(import_checked(empty, &import_accounts, first.accounts, "exported-accounts"),
            "an export of accounts is refused by an empty BBS: " + shown(first.accounts));
    const Exported third = exported(empty);
    require_equal(third.classes, first.classes, "classes exported from an empty BBS after import");
    require_equal(third.accounts, first.accounts,
                  "accounts exported from an empty BBS after import");
}

std::string with_header(bool add, std::span<const std::string_view> columns, std::string text) {
    if (!add)
        return text;
    std::string header;
    for (std::string_view column : columns) {
        if (!header.empty())
            header += ',';
        header += column;
    }
    return header + "\n" + text;
}

}  // namespace
}  // namespace zantok::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zantok;
    using namespace zantok::fuzzing;
    FuzzInput input(data, size);
    const uint8_t flags = input.byte();
    std::vector<size_t> sizes;
    for (int i = 0; i < 4; ++i) sizes.push_back(size_t{input.byte()} + 1);
    const std::string rest = input.rest();
    const size_t split = std::min(rest.find('\f'), rest.size());
    const std::string classes = with_header(flags & 1, class_columns, rest.substr(0, split));
    const std::string accounts =
        with_header(flags & 2, account_columns, split < rest.size() ? rest.substr(split + 1) : "");
    check_reader(classes, sizes);
    check_reader(accounts, sizes);
    check_import(classes, accounts);
    return 0;
}

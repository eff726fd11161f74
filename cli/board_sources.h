// What zantok init lays a board out from: the demo board, the demo's setup alone (an empty
// board), or another board taken as a template. Each is checked whole before the target is
// touched, so that a source that will not do changes nothing.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sysop/preview.h"

namespace zantok::cli {

enum class BoardKind { demo, empty, from_template };

struct BoardSource {
    BoardKind kind = BoardKind::demo;
    std::filesystem::path directory;           // the demo's directory, or the template
    std::vector<std::filesystem::path> files;  // laid out as they stand, in name order
    // The classes and accounts imported after the files: the demo's CSV files, or a template's
    // classes as a CSV file of a private scratch directory; empty when there are none to import.
    std::filesystem::path classes_csv;
    std::filesystem::path accounts_csv;
    std::unique_ptr<ScratchDirectory> scratch;  // holds a template's classes until they are in
};

// The prompt file, module description and host texts that every board starts from.
inline constexpr const char* prompt_file_name = "ZANTOK.MCV";
inline constexpr const char* module_description_name = "ZANTOK.MDF";
inline constexpr const char* host_texts_name = "HOST.MCV";

// The files of a board's setup, by name (without regard to ASCII letter case): ZANTOK.MCV,
// ZANTOK.MDF, HOST.MCV and the letter files *.LOW.
bool is_setup_file(const std::string& name);

// The demo board: every file of the demo directory, and its classes.csv and accounts.csv.
// CommandFailed when the directory or either CSV file is missing.
BoardSource demo_board();

// The demo's ZANTOK.MCV, ZANTOK.MDF and HOST.MCV (when it has one), and nothing to import.
// CommandFailed when the directory, ZANTOK.MCV or ZANTOK.MDF is missing.
BoardSource empty_board();

// Another board's setup: its ZANTOK.MCV, ZANTOK.MDF, HOST.MCV and letter files *.LOW (names
// compared without regard to ASCII letter case), and its classes as they are stored. Never its
// accounts (a template lends its setup, not its users), passwords, ledger, mail, logs or nights.
// CommandFailed when the template is not a directory holding ZANTOK.MCV and accounts.dat, when
// it is the target itself, or when it holds the journal of a write cut short (reading its class
// database would play that back into it). The template is only read, through SQLite, so that a
// writer at work on it is waited for as any reader waits.
BoardSource template_board(const std::filesystem::path& board, const std::filesystem::path& target);

}  // namespace zantok::cli

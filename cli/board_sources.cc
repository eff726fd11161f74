// What zantok init lays a board out from: the demo board, the demo's setup alone (an empty
// board), or another board taken as a template.
#include "cli/board_sources.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <system_error>

#include "cli/commands.h"
#include "cli/install_layout.h"
#include "runtime/ascii_case.h"
#include "runtime/keyed_store.h"
#include "runtime/runtime.h"
#include "runtime/terminal_text.h"
#include "sysop/bbs_export.h"

namespace zantok::cli {

namespace fs = std::filesystem;

namespace {

// These two files are imported as records and not laid out as files. demo_board uses the same
// names to require them, to leave them out of its file list and to set the import paths, so the
// three uses must agree.
constexpr const char* demo_classes = "classes.csv";
constexpr const char* demo_accounts = "accounts.csv";

// A path made fit to print, for messages alone; file access keeps to the original path.
std::string shown(const fs::path& path) {
    return terminal_text(path.string());
}

// The demo's directory, refused unless it holds every file of needed.
fs::path demo_directory(const std::vector<const char*>& needed) {
    // The messages carry demo.found_by, so that the operator can see how this directory came to be
    // chosen and not just that it will not do.
    const DemoPlace demo = demo_place();
    if (!fs::is_directory(demo.directory))
        throw CommandFailed("no demo directory " + shown(demo.directory) + " (" + demo.found_by +
                            "; set ZANTOK_DEMO to one)");
    // The names are tried in the order given and the first one missing is reported. A directory
    // under one of these names does not count as the file.
    for (const char* name : needed)
        if (!fs::is_regular_file(demo.directory / name))
            throw CommandFailed("the demo directory " + shown(demo.directory) + " (" +
                                demo.found_by + ") has no " + name);
    return demo.directory;
}

// The regular files directly in directory (a symbolic link counts as the file it names) that
// wanted takes, in name order.
template <typename Wanted>
std::vector<fs::path> files_of(const fs::path& directory, Wanted wanted) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(directory)) {
        // An entry that cannot be examined is passed over as not being a regular file, where the
        // overload without the error code would throw. A failure to open the directory itself
        // still throws.
        std::error_code error;
        if (entry.is_regular_file(error) && wanted(entry.path().filename().string()))
            files.push_back(entry.path());
    }
    // A directory iterator gives its entries in no set order; sorting makes the layout the same on
    // each run.
    std::sort(files.begin(), files.end());
    return files;
}

// Compares the directories themselves and not their spelling, so "board", "./board" and a link to
// it are all the same. When the target does not exist yet the answer is false, not an exception,
// which lets a new target through.
bool same_directory(const fs::path& a, const fs::path& b) {
    std::error_code error;
    return fs::equivalent(a, b, error);
}

}  // namespace

// Serves template_board as its filter. The three fixed names must match whole, while a letter file
// is known by its ending alone: "zantok.mcv" and "welcome.low" are taken, "accounts.dat" is not.
bool is_setup_file(const std::string& name) {
    for (const char* setup : {prompt_file_name, module_description_name, host_texts_name})
        if (equal_ignoring_case(name, setup))
            return true;
    return ends_with_ignoring_case(name, ".LOW");
}

BoardSource demo_board() {
    BoardSource source;
    source.kind = BoardKind::demo;
    source.directory = demo_directory({demo_classes, demo_accounts});
    source.files = files_of(source.directory, [](const std::string& name) {
        return name != demo_classes && name != demo_accounts;
    });
    source.classes_csv = source.directory / demo_classes;
    source.accounts_csv = source.directory / demo_accounts;
    return source;
}

// The two CSV paths are left empty, which tells the caller that there is nothing to import.
// HOST.MCV is named in the filter but not in the list of needed files, and that is what makes it
// optional.
BoardSource empty_board() {
    BoardSource source;
    source.kind = BoardKind::empty;
    source.directory = demo_directory({prompt_file_name, module_description_name});
    source.files = files_of(source.directory, [](const std::string& name) {
        return name == prompt_file_name || name == module_description_name ||
               name == host_texts_name;
    });
    return source;
}

// The checks run before any Runtime is opened on the template, and each throws with its own
// reason. accounts_csv is never set, so no user of the template reaches the new board.
BoardSource template_board(const fs::path& board, const fs::path& target) {
    const std::string template_name = shown(board);
    if (!fs::is_directory(board))
        throw CommandFailed("no template board " + template_name);
    for (const char* marker : {prompt_file_name, KeyedStore::account_file_name})
        if (!fs::exists(board / marker))
            throw CommandFailed("the template " + template_name + " is no board: it holds no " +
                                marker + " (a board laid out by zantok init holds " +
                                prompt_file_name + " and " + KeyedStore::account_file_name + ")");
    if (same_directory(board, target))
        throw CommandFailed("the template " + template_name +
                            " is the board to lay out; name another directory");
    // Must stay ahead of the Runtime below, whose reading of the classes is what this check guards
    // against.
    if (std::optional<std::string> journal = unfinished_write(board))
        throw CommandFailed("the template " + template_name + " holds " + shown(*journal) +
                            ", the journal of a write that was cut short; lay out from it once "
                            "its host has recovered it (any zantok command that reads that "
                            "file does, such as zantok classes list --dir " +
                            template_name + ")");

    BoardSource source;
    source.kind = BoardKind::from_template;
    source.directory = board;
    source.files = files_of(board, is_setup_file);
    // The classes are read through a preview of the template, which creates no file there and
    // writes nothing, and written out as the import reads them back.
    source.scratch = std::make_unique<ScratchDirectory>();
    // The file lies in the scratch directory that source itself owns, so the path holds good for
    // as long as the returned BoardSource is kept, wherever it is moved.
    source.classes_csv = source.scratch->path() / "template-classes.csv";
    {
        // The inner block ends the Runtime before source is returned, so the template is no longer
        // open when the layout begins.
        RuntimeOptions options;
        options.directory = board;
        options.preview = true;
        Runtime runtime(options);
        // Binary mode keeps the line ends as export_classes writes them. The stream is closed
        // before it is tested because buffered data may fail only at the close; the one test then
        // covers opening, writing and closing.
        std::ofstream out(source.classes_csv, std::ios::binary);
        export_classes(runtime, out);
        out.close();
        if (!out)
            throw CommandFailed("cannot write the template's classes to " +
                                shown(source.classes_csv));
    }
    return source;
}

}  // namespace zantok::cli

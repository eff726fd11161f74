// zantok report: the board at a glance, as text with bars, as JSON, or as a page for a browser.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/due_preview.h"
#include "cli/html_report.h"
#include "cli/letter_output.h"
#include "cli/report_text.h"
#include "runtime/host_clock.h"
#include "sysop/board_report.h"
#include "sysop/due_list.h"

namespace zantok::cli {
namespace {

namespace fs = std::filesystem;

struct ReportArgs {
    HostOptions host;
    std::optional<std::string> html;
    bool json = false;
};

// The figures read straight from the files (accounts, classes, letters) come first, in a runtime
// that only reads and is gone before the module's preview opens the BBS.
BoardFigures gather(const ReportArgs& args) {
    BoardFigures figures;
    {
        Runtime runtime(runtime_options(args.host));
        figures.date = runtime.clock().date();
        count_accounts(runtime, figures);
        count_letters_per_night(runtime, figures);
    }
    DueList due(DueScope::counts);
    preview_due(args.host, due, true);
    figures.due = due.counts();
    return figures;
}

nlohmann::json report_json(const BoardFigures& figures) {
    nlohmann::json classes = nlohmann::json::array();
    for (const ClassCount& counted : figures.classes)
        classes.push_back({{"name", counted.name},
                           {"accounts", counted.accounts},
                           {"has_record", counted.has_record}});
    nlohmann::json within = nlohmann::json::object();
    for (size_t i = 0; i < DaysRunningOut::horizons.size(); ++i)
        within[std::to_string(DaysRunningOut::horizons[i])] = figures.days.within[i];
    nlohmann::json nights = nlohmann::json::array();
    for (const NightLetters& night : figures.nights)
        nights.push_back({{"date", date_text(night.date)}, {"letters", night.letters}});
    const DueCounts& due = figures.due;
    return {{"date", date_text(figures.date)},
            {"accounts", figures.accounts},
            {"classes", classes},
            {"accounts_in_further_classes", figures.accounts_in_further_classes},
            {"due_tonight",
             {{"letters", due.letters},
              {"credits", due.credits_only},
              {"days", due.days_only},
              {"both", due.both},
              {"held_back", due.held_back},
              {"refused", due.refused},
              {"exempt", {{"own", due.exempt_own}, {"class", due.exempt_class}}}}},
            {"days_running_out",
             {{"within", within},
              {"no_days_left", figures.days.no_days_left},
              {"never_run_out", figures.days.never_run_out}}},
            {"letters_per_night", nights}};
}

[[noreturn]] void cannot_write(const fs::path& file, const std::string& why) {
    throw CommandFailed("cannot write the report page " + terminal_text(file.string()) + ": " +
                        why);
}

// The page goes whole or not at all: written to a private file beside FILE (so that the rename
// stays on one file system), synced, and renamed over FILE; on any failure the private file is
// removed and FILE is as it was.
class PageFile {
  public:
    explicit PageFile(fs::path target) : target_(std::move(target)) {
        const fs::path directory = target_.has_parent_path() ? target_.parent_path() : ".";
        std::string pattern =
            (directory / ("." + target_.filename().string() + ".partial-XXXXXX")).string();
        descriptor_ = mkstemp(pattern.data());
        if (descriptor_ < 0)
            cannot_write(target_, std::strerror(errno));
        temporary_ = pattern;
    }
    ~PageFile() {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        if (!renamed_) {
            std::error_code ignored;
            fs::remove(temporary_, ignored);
        }
    }
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;

    void write_all(const std::string& page) {
        for (size_t done = 0; done < page.size();) {
            const ssize_t wrote = ::write(descriptor_, page.data() + done, page.size() - done);
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote < 0)
                cannot_write(target_, std::strerror(errno));
            done += static_cast<size_t>(wrote);
        }
    }

    // A page is read by others than its writer: the mode a new file gets under the umask, not
    // mkstemp's owner-only one.
    void keep() {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(descriptor_, 0666 & ~mask) != 0 || ::fsync(descriptor_) != 0)
            cannot_write(target_, std::strerror(errno));
        const int closed = ::close(descriptor_);
        descriptor_ = -1;
        if (closed != 0)
            cannot_write(target_, std::strerror(errno));
        std::error_code error;
        fs::rename(temporary_, target_, error);
        if (error)
            cannot_write(target_, error.message());
        renamed_ = true;
    }

  private:
    fs::path target_;
    fs::path temporary_;
    int descriptor_ = -1;
    bool renamed_ = false;
};

void write_page(const fs::path& file, const BoardFigures& figures, const std::string& board) {
    // The page is a few tens of kilobytes whatever the board's size: built whole, then written.
    std::ostringstream page;
    write_html_report(page, figures, {.board = board, .version = ZANTOK_VERSION});
    PageFile out(file);
    out.write_all(page.str());
    out.keep();
    std::cout << "The report page is in " << terminal_text(file.string()) << ".\n";
}

void run(const ReportArgs& args) {
    // The report only reads: it must not lay out the account database it would otherwise open.
    require_bbs_directory(args.host.directory, account_database());
    if (args.html && fs::is_directory(*args.html))
        throw UsageError("--html names a directory, " + terminal_text(*args.html) +
                         "; give the page's file name");
    const BoardFigures figures = gather(args);
    if (args.html)
        write_page(*args.html, figures, args.host.directory);
    else if (args.json)
        print_json(std::cout, report_json(figures));
    else
        write_text_report(std::cout, figures, args.host.directory, bar_style_for_stdout());
    std::cout.flush();
    if (!std::cout)
        throw CommandFailed("cannot write the report to standard output");
}

}  // namespace

void add_report_command(CLI::App& app) {
    auto args = std::make_shared<ReportArgs>();
    CLI::App* command = app.add_subcommand(
        "report",
        "the board at a glance: classes, who is due tonight, days running out, letters; as text "
        "in at most 80 columns, one screen for a board of up to 8 classes, the letters of the "
        "last 30 nights as one line of bars (a cell a night, the oldest first, a full cell the "
        "most letters of a night)");
    add_host_options(command, args->host);
    command
        ->add_option("--html", args->html,
                     "write the report as one self-contained page to this file")
        ->type_name("FILE");
    command->add_flag("--json", args->json, "print the figures as JSON")->excludes("--html");
    command->callback([args] { run(*args); });
}
}  // namespace zantok::cli

// The host's own texts: its logon prompts, menus and notices, from the operator's HOST.MCV.
#include "server/host_texts.h"

#include <system_error>

#include <toml++/toml.h>

#include "runtime/host_error.h"

namespace zantok::server {

namespace {

// Supplies a default wording for each HostText and lets the operator's TOML file replace it. The
// table below ties an enum value to its key in the file and its default. The constructor fills a
// HostTexts from the defaults, and read() lays the file's values over such a set. The constructor
// and key_of() index the table by enum value, so a row's position matters to them, while read()
// searches it by key. read() throws at the first entry it cannot use, so a partly applied file
// never reaches the caller.
struct Wording {
    HostText text;
    std::string_view key;
    std::string_view built_in;
};

// In the order of HostText.
constexpr Wording wordings[] = {
    {HostText::board_name, "board_name", "this ZANTOK board"},
    {HostText::welcome, "welcome", "\nWelcome to {BOARD}. You are on line {LINE} of {LINES}.\n\n"},
    {HostText::user_id_prompt, "user_id_prompt", "User-id: "},
    {HostText::password_prompt, "password_prompt", "Password: "},
    {HostText::logon_failed, "logon_failed", "That user-id and password are not known here.\n"},
    {HostText::too_many_failures, "too_many_failures", "Too many failed logons. Goodbye.\n"},
    {HostText::already_online, "already_online", "You are on-line on another line already.\n"},
    {HostText::lines_busy, "lines_busy", "All {LINES} lines are busy. Please call again later.\n"},
    {HostText::line_busy, "line_busy", "The line is busy. Please call again later.\n"},
    {HostText::logon_too_long, "logon_too_long", "\nYou took too long to log on. Goodbye.\n"},
    {HostText::too_many_from_address, "too_many_from_address",
     "Too many calls from your address are logging on. Please try again in a moment.\n"},
    {HostText::main_menu, "main_menu",
     "\nMain menu\n  M  your mail\n  A  your account\n  W  who is on-line\n"
     "  C  a comment to the sysop\n  G  goodbye\n"},
    {HostText::menu_prompt, "menu_prompt", "Your choice: "},
    {HostText::unknown_choice, "unknown_choice", "Please choose M, A, W, C or G.\n"},
    {HostText::mail_heading, "mail_heading", "\nYour mail, newest first ({COUNT}):\n"},
    {HostText::mail_line, "mail_line", "{NUMBER}.  {DATE} {TIME}  from {FROM}: {TOPIC}\n"},
    {HostText::no_mail, "no_mail", "\nYou have no mail.\n"},
    {HostText::mail_prompt, "mail_prompt", "Letter to read (1 to {COUNT}, Enter for the menu): "},
    {HostText::letter, "letter",
     "\nLetter {NUMBER} of {COUNT}\nFrom:  {FROM}\nTo:    {TO}\nTopic: {TOPIC}\n"
     "Date:  {DATE} {TIME}\n\n{BODY}\n"},
    {HostText::no_such_letter, "no_such_letter",
     "There is no letter {NUMBER}; choose 1 to {COUNT}, or Enter for the menu.\n"},
    {HostText::account, "account",
     "\nYour account, {ZANCLUSER} ({ZANCLREAL})\n"
     "  Days left in your class: {ZANCLDAYS}, until {ZANCLFDAT}\n"
     "  Credits: {ZANCLCRED}, which buy {ZANCLTLFT} on-line\n"},
    {HostText::who_heading, "who_heading", "\nOn-line now:\n"},
    {HostText::who_line, "who_line", "  line {LINE}  {USER}, {MINUTES} minute(s) on this call\n"},
    {HostText::comment_intro, "comment_intro",
     "\nYour comment to the sysop, at most {MOST} lines; an empty line ends it.\n"},
    {HostText::comment_prompt, "comment_prompt", "> "},
    {HostText::comment_stored, "comment_stored", "Your comment is stored for the sysop.\n"},
    {HostText::comment_empty, "comment_empty", "No comment was written; nothing is stored.\n"},
    {HostText::comment_at_limit, "comment_at_limit",
     "That is the last of the {MOST} lines a comment may have.\n"},
    {HostText::comment_busy, "comment_busy",
     "\nYour comment cannot be stored just now, as the mail store is busy. Please try again in a "
     "moment.\n"},
    {HostText::goodbye, "goodbye", "\nThank you for calling. Goodbye!\n"},
    {HostText::time_up, "time_up", "\nYour time is up.\n"},
    {HostText::credits_out, "credits_out",
     "\nYour credits have run out. Please call again once the sysop has given you more.\n"},
    {HostText::no_time_left, "no_time_left",
     "\nYou have no time left today. Please call again tomorrow.\n"},
    {HostText::no_credits_left, "no_credits_left",
     "\nYou have no credits left. Please call again once the sysop has given you more.\n"},
    {HostText::board_busy, "board_busy",
     "\nThe board is busy just now. Please try again in a moment.\n"},
    {HostText::mail_busy, "mail_busy",
     "\nYour mail cannot be read just now. Please try again in a moment.\n"},
    {HostText::idle_warning, "idle_warning",
     "\nNo key for {MINUTES} minutes: the line closes in a minute.\n"},
    {HostText::idle, "idle", "\nNo key for {MINUTES} minutes: the line is closed.\n"},
    {HostText::going_down, "going_down", "\nThe system is going down.\n"},
    {HostText::nightly_maintenance, "nightly_maintenance",
     "\nThe system is running its nightly maintenance.\n"},
    {HostText::cut_off, "cut_off", "\nToo much input: the line is closed.\n"},
};
// A value added to HostText without a row here stops the build. Only the counts are compared: two
// swapped rows still compile, and the constructor would store each wording under the other's
// number, so a new row goes at its enum value's place. The count is taken from cut_off, which has
// to stay the last value.
static_assert(std::size(wordings) == host_text_count);

// Joins the keys in table order for the error about an unknown key, so that the operator finds the
// accepted spellings in the message itself.
std::string known_keys() {
    std::string keys;
    for (const Wording& wording : wordings) {
        if (!keys.empty())
            keys += ", ";
        keys += wording.key;
    }
    return keys;
}

}  // namespace

// Row i becomes text i. Each wording is copied into a string of its own, since read() may
// overwrite it and the table is constant.
HostTexts::HostTexts() {
    for (size_t i = 0; i < host_text_count; ++i) texts_[i] = std::string(wordings[i].built_in);
}

// The view points into a string literal of the table, so it stays valid for the whole run. The
// index is not checked: text has to be one of the enum's values. HostText::welcome is 1 and gives
// the second row's key.
std::string_view HostTexts::key_of(HostText text) {
    return wordings[static_cast<size_t>(text)].key;
}

HostTexts HostTexts::read(const std::filesystem::path& directory) {
    HostTexts texts;
    const std::filesystem::path file = directory / file_name;
    std::error_code error;
    // With an error_code a missing file gives false and no exception, and the defaults go back
    // unchanged.
    if (!std::filesystem::exists(file, error))
        return texts;
    // Something else under that name, such as a directory, is refused here with its full path
    // before the parser is given it.
    if (!std::filesystem::is_regular_file(file, error))
        throw HostError(file.string() + " is not a file; the host's texts are a TOML file");
    toml::table table;
    try {
        table = toml::parse_file(file.string());
    } catch (const toml::parse_error& failure) {
        // Turned into a HostError so that the caller has one kind of failure to handle for this
        // file; begin.line is where toml++ found the trouble.
        throw HostError(std::string(file_name) + " line " +
                        std::to_string(failure.source().begin.line) +
                        ": not TOML: " + std::string(failure.description()));
    }
    // toml++ keeps a table sorted by key, so of several mistakes the one reported is the first by
    // key, not the one highest up in the file.
    for (const auto& [key, node] : table) {
        const std::string where =
            std::string(file_name) + " line " + std::to_string(node.source().begin.line);
        // The match is exact, case included: "Goodbye" leaves this null and is refused, although
        // "goodbye" is a key.
        const Wording* named = nullptr;
        for (const Wording& wording : wordings)
            if (wording.key == key.str())
                named = &wording;
        if (named == nullptr)
            throw HostError(where + ": \"" + std::string(key.str()) +
                            "\" names none of the host's texts (" + known_keys() + ")");
        // This has to come before the value is read, as as_string() gives a null pointer for any
        // other type. An entry like goodbye = 5, or a [goodbye] section, ends here.
        if (!node.is_string())
            throw HostError(where + ": " + std::string(key.str()) + " is not a text in quotes");
        const std::string& value = node.as_string()->get();
        if (value.find('\0') != std::string::npos)
            throw HostError(where + ": " + std::string(key.str()) +
                            " holds a NUL character, expected a text without one");
        // The slot comes from the matched row, so the file may name its texts in any order, and
        // those it leaves out keep their defaults.
        texts.texts_[static_cast<size_t>(named->text)] = value;
    }
    return texts;
}

}  // namespace zantok::server

// The host's own texts: its logon prompts, menus and notices, from the operator's HOST.MCV.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace zantok::server {

enum class HostText : size_t {
    board_name,
    welcome,
    user_id_prompt,
    password_prompt,
    logon_failed,
    too_many_failures,
    already_online,
    lines_busy,
    line_busy,
    logon_too_long,
    too_many_from_address,
    main_menu,
    menu_prompt,
    unknown_choice,
    mail_heading,
    mail_line,
    no_mail,
    mail_prompt,
    letter,
    no_such_letter,
    account,
    who_heading,
    who_line,
    comment_intro,
    comment_prompt,
    comment_stored,
    comment_empty,
    comment_at_limit,
    comment_busy,
    goodbye,
    time_up,
    credits_out,
    no_time_left,
    no_credits_left,
    board_busy,
    mail_busy,
    idle_warning,
    idle,
    going_down,
    nightly_maintenance,
    cut_off,
};
inline constexpr size_t host_text_count = static_cast<size_t>(HostText::cut_off) + 1;

// HOST.MCV is TOML of the BBS directory whose keys name the texts: `goodbye = "..."`; board_name
// is the board's name, which the texts show as {BOARD}. Every text
// has a built-in wording, which the file's replaces; a BBS without the file uses the built-in
// ones. A key that names no text, a value that is not a text, or a text holding a NUL is refused
// when the file is read, naming the file, the line and the key, so that a slip shows at the start
// and not when a caller meets it. The texts are the operator's and are sent as written (ANSI
// colour included); the {NAME}s in them are filled when they are shown.
class HostTexts {
  public:
    static constexpr const char* file_name = "HOST.MCV";

    // The built-in texts.
    HostTexts();
    // The built-in texts with those of directory's HOST.MCV in their place; a HostError saying
    // what is wrong with a file that cannot be used.
    static HostTexts read(const std::filesystem::path& directory);

    const std::string& operator[](HostText text) const { return texts_[static_cast<size_t>(text)]; }
    // The key that names a text in HOST.MCV.
    static std::string_view key_of(HostText text);

  private:
    std::array<std::string, host_text_count> texts_;
};

}  // namespace zantok::server

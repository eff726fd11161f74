// The caller's dialogue with the board: the logon prompts, the main menu, the mail, the account
// screen, who is on-line, a comment to the sysop, and goodbye.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/mail_store.h"
#include "server/board.h"

namespace zantok::server {

class Session;

class Dialogue {
  public:
    Dialogue(Session& session, Board& board);

    // The welcome and the first "User-id:".
    void begin();
    // A caller the SSH door let in as user_id (its password or key checked there): the welcome,
    // then the logon check as after a matched password. A logon that cannot be done ends the
    // call, since the door's caller is no one else.
    void begin_let_in(const std::string& user_id);
    // A line the caller typed and ended.
    void line(const std::string& typed);
    // The caller's line dropped: a caller on-line is logged off, and nothing is sent.
    void hung_up();
    // The host ends the call (time up, idle, going down, a caller cut off): the caller is told
    // (unless cut off), logged off when on-line, and the line closes.
    void end_call(CallEnd why);
    // The caller has not logged on within the logon deadline: told, and the line closes. A
    // caller on-line, or whose call is ending already, is left as it is.
    void logon_too_long();

  private:
    enum class Step { user_id, password, checking, waiting, menu, mail, comment, gone };

    void ask_user_id();
    // After a logon that was not done: the next "User-id:", or the end of a door's call.
    void logon_not_done();
    void checked(PasswordChecker::Verdict verdict);
    // Puts the caller on-line once the password matched; tries again while the board is busy.
    void log_on();
    // why: the sysop's words for it; kind: the same as a JSON field's value.
    void failed_logon(const std::string& why, const std::string& kind);
    void show_menu();
    void menu_choice(const std::string& typed);
    void show_mail();
    void mail_choice(const std::string& typed);
    void show_account();
    void show_who();
    void begin_comment();
    // A line of the comment: an empty one ends it, and so does its last line.
    void comment_line(const std::string& typed);
    void end_comment();
    void finish(CallEnd why, HostText farewell);

    Session& session_;
    Board& board_;
    Step step_ = Step::user_id;
    std::string user_id_;
    int failures_ = 0;
    int busy_tries_ = 0;
    bool let_in_ = false;  // by the SSH door
    std::vector<StoredLetter> letters_;
    std::string comment_;  // the comment's lines so far, each with its line end
    int comment_lines_ = 0;
};

}  // namespace zantok::server

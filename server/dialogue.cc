// The caller's dialogue with the board: the logon prompts, the main menu, the mail, the account
// screen, who is on-line, a comment to the sysop, and goodbye.
#include "server/dialogue.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "runtime/host_clock.h"
#include "server/safe_text.h"
#include "server/serve_limits.h"
#include "server/session.h"

namespace zantok::server {

namespace {

// Takes one caller through a call as a state machine: step_ says what the next typed line means,
// and line() hands it to the handler for that step. A logon runs from user_id through password to
// checking, where the verdict comes back later through checked() and log_on() then opens the menu.
// Mail and comments are steps of their own that lead back to show_menu(), while the account and
// who screens return there at once. Step::gone marks the end: finish(), hung_up() and
// logon_too_long() do nothing once it is set, so whichever comes first ends the call.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

Dialogue::Dialogue(Session& session, Board& board) : session_(session), board_(board) {}

void Dialogue::begin() {
    session_.send(board_.text(HostText::welcome, session_.channel()));
    ask_user_id();
}

void Dialogue::begin_let_in(const std::string& user_id) {
    let_in_ = true;
    user_id_ = user_id;
    session_.send(board_.text(HostText::welcome, session_.channel()));
    // The step must be checking before log_on() runs, since a retry after a busy answer goes on
    // only in that step.
    step_ = Step::checking;
    session_.ignore_keys(true);
    busy_tries_ = 0;
    log_on();
}

// let_in_ decides what a failure means here: a caller at the "User-id:" prompt may try again,
// while one let in under a fixed user_id_ has nothing else to type, so the line closes.
void Dialogue::logon_not_done() {
    if (!let_in_) {
        ask_user_id();
        return;
    }
    step_ = Step::gone;
    session_.no_prompt();
    session_.close_after_output();
}

// Undoes what an earlier try left behind. Keys ignored since the password check began stay ignored
// through the wait in failed_logon() and are heard again only from here.
void Dialogue::ask_user_id() {
    step_ = Step::user_id;
    session_.echo_typed(true);
    session_.ignore_keys(false);
    session_.prompt(board_.text(HostText::user_id_prompt, session_.channel()));
}

// Strips the spaces round a user-id, a menu choice and a letter number, but passes a password and
// a comment line on exactly as typed.
void Dialogue::line(const std::string& typed) {
    switch (step_) {
        case Step::user_id:
            user_id_ = trimmed(typed);
            if (user_id_.empty()) {
                ask_user_id();
                return;
            }
            step_ = Step::password;
            session_.echo_typed(false);
            session_.prompt(board_.text(HostText::password_prompt, session_.channel()));
            return;
        case Step::password: {
            // Set before the check is asked for, because checked() accepts a verdict in this step
            // alone.
            step_ = Step::checking;
            session_.echo_typed(true);
            session_.ignore_keys(true);
            // Held weakly, so that a check still waiting does not keep the session alive. Each
            // callback must lock it before it touches the session or this.
            std::weak_ptr<Session> line = session_.shared_from_this();
            // The caller's address counts its failed logons whatever the connection; a caller who
            // hangs up while the check waits its turn has it dropped.
            board_.passwords().check(
                user_id_, typed, session_.address(),
                [line](PasswordChecker::Verdict verdict) {
                    // The session can still exist after its line has closed, so both are tested
                    // before the verdict is passed on.
                    if (auto session = line.lock(); session && session->line_open())
                        session->dialogue().checked(verdict);
                },
                [this, line](const std::string& error) {
                    if (line.lock())
                        board_.report(session_.channel(), "error",
                                      "the password cannot be checked: " + error,
                                      {{"error", error}});
                },
                line);
            return;
        }
        case Step::menu:
            menu_choice(trimmed(typed));
            return;
        case Step::mail:
            mail_choice(trimmed(typed));
            return;
        case Step::comment:
            comment_line(typed);
            return;
        // A line that arrives in one of these steps is dropped without a reply.
        case Step::checking:
        case Step::waiting:
        case Step::gone:
            return;
    }
}

// The verdict comes some time after the password was typed. If the call has ended meanwhile, for
// example through logon_too_long(), the step is gone and even a matching password must not put the
// caller on-line.
void Dialogue::checked(PasswordChecker::Verdict verdict) {
    if (step_ != Step::checking)
        return;
    // The caller hears the same for each; only the sysop is told which it was.
    switch (verdict) {
        case PasswordChecker::Verdict::matches:
            break;
        case PasswordChecker::Verdict::unknown_user_id:
            failed_logon("there is no account of that user-id", "unknown user-id");
            return;
        case PasswordChecker::Verdict::no_password:
            failed_logon("the account has no password", "no password");
            return;
        case PasswordChecker::Verdict::wrong_password:
            failed_logon("the password is wrong", "wrong password");
            return;
        case PasswordChecker::Verdict::not_checked:
            failed_logon("the password cannot be checked", "not checked");
            return;
    }
    // Counted afresh for each matched password, so that busy answers met in an earlier try do not
    // shorten this one.
    busy_tries_ = 0;
    log_on();
}

// Asks the board once and returns. A busy board is asked again from a timer callback rather than
// in a loop, so the wait holds nothing else up.
void Dialogue::log_on() {
    switch (board_.log_on(session_.channel(), user_id_)) {
        case Board::Logon::busy:
            // Keys are still ignored; the caller hears nothing until the logon is done.
            if (++busy_tries_ < logon_tries_while_busy) {
                // If logon_tries_while_busy were 3, the first two busy answers would each lead to
                // another try and the third would give up. The step is tested again because the
                // call may have ended during the wait.
                session_.after(logon_retry_while_busy, [this] {
                    if (step_ == Step::checking)
                        log_on();
                });
                return;
            }
            session_.send(board_.text(HostText::board_busy, session_.channel()));
            logon_not_done();
            return;
        case Board::Logon::on_line:
            session_.ignore_keys(false);
            show_menu();
            return;
        case Board::Logon::already_on_line:
            session_.send(board_.text(HostText::already_online, session_.channel()));
            logon_not_done();
            return;
        case Board::Logon::refused:
            // Counted like a wrong password although the password matched: it adds to failures_
            // and brings the same wait before the next try.
            failed_logon("the host cannot put the user on-line", "refused");
            return;
        // On-line, and the module's logon check has run: the caller hears why the call cannot
        // go on, and is logged off.
        case Board::Logon::no_time_left:
            finish(CallEnd::time_up, HostText::no_time_left);
            return;
        case Board::Logon::no_credits_left:
            finish(CallEnd::credits_out, HostText::no_credits_left);
            return;
    }
}

// Tells three listeners different amounts: the audit gets the user-id and address, the sysop's
// report adds the reason and the count of failures, and the caller gets only the general text.
void Dialogue::failed_logon(const std::string& why, const std::string& kind) {
    ++failures_;
    board_.audit("Failed logon", "user-id \"" + user_id_ + "\" from " + session_.address());
    board_.report(session_.channel(), "failed logon",
                  "failed logon as \"" + user_id_ + "\" from " + session_.address() + ": " + why,
                  {{"user", user_id_},
                   {"address", session_.address()},
                   {"why", kind},
                   {"failures", failures_}});
    session_.send(board_.text(HostText::logon_failed, session_.channel()));
    // A caller let in under a fixed user-id gets no further try, so there is no wait to serve and
    // the call ends at once.
    if (let_in_) {
        logon_not_done();
        return;
    }
    // While the step is waiting, line() drops what arrives, so a next try cannot begin before the
    // delay is over.
    step_ = Step::waiting;
    // Each failure doubles the wait before the next try: 1 s, 2 s, 4 s.
    const auto delay = std::chrono::seconds(first_failure_delay_seconds << (failures_ - 1));
    // The limit is tested after the wait, not before it, so the last failure is delayed too. With
    // a limit of 3 and waits of 1, 2 and 4 s, the line closes 4 s after the third failure.
    session_.after(delay, [this] {
        if (failures_ >= max_failed_logons) {
            board_.report(session_.channel(), "too many failed logons",
                          std::to_string(failures_) + " failed logons from " + session_.address() +
                              ": the line is closed",
                          {{"address", session_.address()}, {"failures", failures_}});
            session_.send(board_.text(HostText::too_many_failures, session_.channel()));
            step_ = Step::gone;
            session_.close_after_output();
            return;
        }
        ask_user_id();
    });
}

// Sets the step itself, so a handler that is done can call this from whichever step it was in.
void Dialogue::show_menu() {
    step_ = Step::menu;
    session_.send(board_.text(HostText::main_menu, session_.channel()));
    session_.prompt(board_.text(HostText::menu_prompt, session_.channel()));
}

void Dialogue::menu_choice(const std::string& typed) {
    // Clearing bit 0x20 turns a small ASCII letter into its capital: 'm' (0x6D) becomes 'M'
    // (0x4D). Text that is not exactly one character long becomes '\0', which matches no choice.
    const char choice = typed.size() == 1 ? static_cast<char>(typed[0] & ~0x20) : '\0';
    switch (choice) {
        case 'M':
            show_mail();
            return;
        case 'A':
            show_account();
            return;
        case 'W':
            show_who();
            return;
        case 'C':
            begin_comment();
            return;
        case 'G':
            finish(CallEnd::goodbye, HostText::goodbye);
            return;
        default:
            // An empty line only brings the prompt back; anything else unknown is answered first.
            // The menu itself is not sent again.
            if (!typed.empty())
                session_.send(board_.text(HostText::unknown_choice, session_.channel()));
            session_.prompt(board_.text(HostText::menu_prompt, session_.channel()));
            return;
    }
}

void Dialogue::show_mail() {
    // No value means the letters could not be fetched just now. That differs from an empty list,
    // which means the caller has no mail, and each has its own message.
    std::optional<std::vector<StoredLetter>> letters = board_.letters_for(session_.channel());
    if (!letters) {
        session_.send(board_.text(HostText::mail_busy, session_.channel()));
        show_menu();
        return;
    }
    // Kept for mail_choice(), so that a typed number picks the letter shown under it in this list,
    // even if the stored mail changes meanwhile.
    letters_ = std::move(*letters);
    if (letters_.empty()) {
        session_.send(board_.text(HostText::no_mail, session_.channel()));
        show_menu();
        return;
    }
    const int16_t channel = session_.channel();
    const std::string count = std::to_string(letters_.size());
    std::string list = board_.text(HostText::mail_heading, channel, {{"COUNT", count}});
    for (size_t i = 0; i < letters_.size(); ++i) {
        const StoredLetter& letter = letters_[i];
        // Numbers shown start at 1, so letters_[0] is letter 1. The letter's own texts go through
        // for_caller() before they are sent.
        list += board_.text(HostText::mail_line, channel,
                            {{"NUMBER", std::to_string(i + 1)},
                             {"COUNT", count},
                             {"DATE", HostClock::date_string(letter.date)},
                             {"TIME", HostClock::time_string(letter.time)},
                             {"FROM", for_caller(letter.sender)},
                             {"TO", for_caller(letter.addressee)},
                             {"TOPIC", for_caller(letter.topic)}});
    }
    session_.send(list);
    step_ = Step::mail;
    session_.prompt(board_.text(HostText::mail_prompt, channel, {{"COUNT", count}}));
}

// Leaves the step at mail unless the line is empty, so the caller can read letter after letter and
// then go back to the menu with an empty line.
void Dialogue::mail_choice(const std::string& typed) {
    if (typed.empty()) {
        show_menu();
        return;
    }
    const int16_t channel = session_.channel();
    const std::string count = std::to_string(letters_.size());
    size_t number = 0;
    auto [end, error] = std::from_chars(typed.data(), typed.data() + typed.size(), number);
    // The whole text must be a number within the list. With 3 letters, "2" is taken, while "2x"
    // stops short of the end, "0" and "4" are out of range and "-1" does not parse as unsigned.
    // Ruling out 0 also keeps number - 1 below from wrapping round.
    if (error == std::errc() && end == typed.data() + typed.size() && number >= 1 &&
        number <= letters_.size()) {
        const StoredLetter& letter = letters_[number - 1];
        session_.send(board_.text(HostText::letter, channel,
                                  {{"NUMBER", std::to_string(number)},
                                   {"COUNT", count},
                                   {"DATE", HostClock::date_string(letter.date)},
                                   {"TIME", HostClock::time_string(letter.time)},
                                   {"FROM", for_caller(letter.sender)},
                                   {"TO", for_caller(letter.addressee)},
                                   {"TOPIC", for_caller(letter.topic)},
                                   {"BODY", for_caller(letter.body)}}));
    } else {
        session_.send(board_.text(HostText::no_such_letter, channel,
                                  {{"NUMBER", for_caller(typed)}, {"COUNT", count}}));
    }
    session_.prompt(board_.text(HostText::mail_prompt, channel, {{"COUNT", count}}));
}

void Dialogue::show_account() {
    // The module's variables show the account as stored: what the caller used is stored first.
    board_.store_usage(session_.channel());
    session_.send(board_.text(HostText::account, session_.channel()));
    show_menu();
}

void Dialogue::show_who() {
    const int16_t channel = session_.channel();
    std::string list = board_.text(HostText::who_heading, channel);
    for (const Board::OnLineCaller& caller : board_.callers_on_line())
        list += board_.text(HostText::who_line, channel,
                            {{"LINE", std::to_string(caller.channel + 1)},
                             {"USER", caller.user_id},
                             {"MINUTES", std::to_string(caller.minutes)}});
    session_.send(list);
    show_menu();
}

void Dialogue::begin_comment() {
    step_ = Step::comment;
    comment_.clear();
    comment_lines_ = 0;
    session_.send(board_.text(HostText::comment_intro, session_.channel(),
                              {{"MOST", std::to_string(max_comment_lines)}}));
    session_.prompt(board_.text(HostText::comment_prompt, session_.channel()));
}

void Dialogue::comment_line(const std::string& typed) {
    // Only a line without a single character ends the comment. A line of spaces is kept and counts
    // towards the limit.
    if (typed.empty()) {
        end_comment();
        return;
    }
    comment_ += typed + "\n";
    // The line that reaches the limit has already been added, so it is part of the comment. If
    // max_comment_lines were 10, the tenth line would end the comment without waiting for an empty
    // one.
    if (++comment_lines_ >= max_comment_lines) {
        session_.send(board_.text(HostText::comment_at_limit, session_.channel(),
                                  {{"MOST", std::to_string(max_comment_lines)}}));
        end_comment();
        return;
    }
    session_.prompt(board_.text(HostText::comment_prompt, session_.channel()));
}

void Dialogue::end_comment() {
    const int16_t channel = session_.channel();
    // Lines of spaces alone say nothing: a comment of them is no comment.
    if (comment_.find_first_not_of(" \n") == std::string::npos)
        session_.send(board_.text(HostText::comment_empty, channel));
    else if (board_.store_comment(channel, comment_, comment_lines_))
        session_.send(board_.text(HostText::comment_stored, channel));
    else
        session_.send(board_.text(HostText::comment_busy, channel));
    // The lines are dropped whatever the outcome, so a caller whose comment could not be stored
    // has to type it again.
    comment_.clear();
    comment_lines_ = 0;
    show_menu();
}

void Dialogue::finish(CallEnd why, HostText farewell) {
    if (step_ == Step::gone)
        return;
    // Set before anything is sent or logged off, so that a second end of the same call, such as a
    // hang-up during the farewell, returns at the test above and does not log the caller off
    // twice.
    step_ = Step::gone;
    session_.no_prompt();
    // Made before log_off(), while the channel still has its caller, even when it is sent
    // afterwards.
    const std::string words = board_.text(farewell, session_.channel(),
                                          {{"MINUTES", std::to_string(board_.idle_minutes())}});
    // A caller who says goodbye sees the logoff check before the farewell; a call the host ends
    // says why first.
    if (why != CallEnd::goodbye)
        session_.between_lines(words);
    // A call can also be ended before its logon is done, and then there is no one to log off.
    if (board_.on_line(session_.channel()))
        board_.log_off(session_.channel(), why);
    if (why == CallEnd::goodbye)
        session_.between_lines(words);
    session_.close_after_output();
}

// Pairs each reason with its farewell and leaves the rest to finish(). A hang-up goes to hung_up()
// instead, since no one is left on the line to read one.
void Dialogue::end_call(CallEnd why) {
    switch (why) {
        case CallEnd::time_up:
            finish(why, HostText::time_up);
            return;
        case CallEnd::credits_out:
            finish(why, HostText::credits_out);
            return;
        case CallEnd::idle:
            finish(why, HostText::idle);
            return;
        case CallEnd::going_down:
            finish(why, HostText::going_down);
            return;
        case CallEnd::cut_off:
            finish(why, HostText::cut_off);
            return;
        case CallEnd::goodbye:
            finish(why, HostText::goodbye);
            return;
        case CallEnd::hung_up:
            hung_up();
            return;
    }
}

void Dialogue::logon_too_long() {
    // menu, mail and comment are reached only after a logon. Every other step but gone still
    // counts as not logged on, even with a password check or a busy retry under way; setting gone
    // below makes those come to nothing.
    if (step_ == Step::menu || step_ == Step::mail || step_ == Step::comment || step_ == Step::gone)
        return;
    step_ = Step::gone;
    session_.no_prompt();
    board_.report(session_.channel(), "logon too long",
                  "the caller from " + session_.address() + " has not logged on within " +
                      std::to_string(logon_deadline_seconds) + " seconds: the line is closed",
                  {{"address", session_.address()}, {"seconds", logon_deadline_seconds}});
    session_.between_lines(board_.text(HostText::logon_too_long, session_.channel()));
    session_.close_after_output();
}

void Dialogue::hung_up() {
    if (step_ == Step::gone)
        return;
    // Also stops a pending verdict or busy retry from logging on a caller who has left, as both go
    // on only in the checking step.
    step_ = Step::gone;
    if (board_.on_line(session_.channel()))
        board_.log_off(session_.channel(), CallEnd::hung_up);
}

}  // namespace zantok::server

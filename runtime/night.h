// One night of the module: its nightly routine run as one all-or-nothing batch.
#pragma once

#include <functional>

namespace zantok {

class Runtime;

// The summary of the audit entry of a night that failed; its detail is the reason.
inline constexpr const char* failed_night_summary =
    "ZANTOK: the night failed; nothing of it was kept";
// The summary of the audit entry of a kept night whose delivery log or audit trail lines could
// not be appended after it (its detail says which file and why); they stay held in nights.dat.
inline constexpr const char* waiting_appends_summary =
    "ZANTOK: the kept night's log lines wait in nights.dat; they are appended when the host next "
    "starts or a night begins";

// Runs the started module's nightly routine (slot 7) between the keyed store's begin_night and
// end_night: everything the night writes to the keyed files and the mail store is kept together
// when the routine returns and the commit succeeds, and rolled back together when anything
// throws or the commit fails. It returns only when the night was kept; whatever stops it is
// passed on after the rollback and after an audit entry (failed_night_summary, the reason as its
// detail). The runtime's observer, if any, still sees every call. before_commit, when given, runs
// inside the night's transaction once the module's routine has returned; what it throws fails
// the night. The night is recorded as kept (runtime/kept_nights.h) in the same transaction, so
// that it counts as run exactly when what it wrote was kept. The night is also the text files'
// night (TextFiles::begin_night to end_night): the directory listed once, the delivery log kept
// open across the module's closes and closed when the night ends, however it ends.
//
// The delivery log and the audit trail hold what was kept, once, whatever cuts the night short
// (a failure, the process killed at any point, the machine stopped):
// - what the night appends to text files and its audit entries (the module's, and those of
//   before_commit) are held in its transaction (runtime/held_appends.h) and appended once it is
//   kept (runtime/append_held.h), so that a night that fails or is killed leaves no line of it,
//   and a failed night's trail holds its failure's entry only. Should a file refuse them after
//   the commit, the night is still kept and the lines wait (waiting_appends_summary);
// - before the night begins, what earlier nights left is settled first (runtime/earlier_nights.h:
//   a night cut short is told, appends kept and not yet made are made), as the runtime does when
//   it starts;
// - the night is marked as under way before its transaction begins, and the transaction records
//   it as ended (runtime/nights_under_way.h): a night killed before its commit is told once, at
//   the next start, as interrupted. A night that fails removes its marker once its failure is
//   audited, and so leaves nights.dat as it was. A night is refused while another is under way
//   on the BBS.
void run_atomic_night(Runtime& runtime, const std::function<void()>& before_commit = {});

// Runs the started module's nightly routine as run_atomic_night does, on the BBS itself, and then
// rolls back everything it wrote to the keyed files and the mail store. before_rollback, when
// given, runs inside the night's transaction once the module's routine has returned, so that it
// can read what the night wrote before it goes. No kept night is recorded (a preview does not
// count as run, and attaches no nights.dat) and no audit entry is written for a failure: whatever
// stops the night or before_rollback is passed on after the rollback. With
// RuntimeOptions::preview set nothing of the night reaches the BBS's files (the text files' and
// the audit trail's appends are held back; keyed files and the mail store are rolled back and
// none is created); without it, the appends go to the files at once, as outside a night.
void run_preview_night(Runtime& runtime, const std::function<void()>& before_rollback = {});

}  // namespace zantok

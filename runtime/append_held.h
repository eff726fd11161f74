// The appends that kept transactions held in nights.dat (runtime/held_appends.h), made to their
// files: each file's text once, however often an append was cut short, and forgotten once it is
// in the file.
#pragma once

namespace zantok {

class NightsFile;
class Runtime;

// Appends every batch held in nights.dat to its files, in the order the batches were kept, and
// forgets each file's text of a batch in the same transaction once the file has it on disk. The
// transaction holds nights.dat's write lock all along (waited for as the busy timeout says), so
// that no two processes append the same text; a file whose append was cut short (the process
// killed, a write failed) is read past the point where the append began, and only what it lacks
// is written (runtime/append_resume.h). A file that cannot be appended keeps its text held, and
// so does every later batch's text for it, while the other files go on; a HostError then names
// each such file and why, once the rest was appended and forgotten. A nights.dat without held
// appends is only read.
void append_held(Runtime& runtime, NightsFile& nights);

}  // namespace zantok

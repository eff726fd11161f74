// The host's own NOCASE collation: SQLite's order for the keyed files and the mail store, found
// in fewer steps.
#pragma once

#include <string>

struct sqlite3;

namespace zantok {

// Replaces SQLite's own NOCASE collation on db with compare_nocase. The keys and the mail's
// index are declared COLLATE NOCASE, and a night's inserts into those b-trees compare user ids
// that share long prefixes ("USER0049984", "USER0049985"): SQLite's comparison folds and
// compares them a byte at a time, where this one passes eight equal bytes in one step. The two
// orders are one: a file written with either is in order for the other.
//
// Call it on a freshly opened connection, before any statement is prepared on it: SQLite will not
// replace a collation while a statement of the connection is running, and statements prepared
// earlier are expired. Throws HostError naming file (the connection's file, for the message) and
// SQLite's reason when SQLite refuses.
void register_nocase_collation(sqlite3* db, const std::string& file);

// SQLite's NOCASE order of a (a_length bytes) and b (b_length bytes): negative, zero or positive as
// a sorts before, with or after b, always of the sign SQLite's own comparison gives. That is:
// over the shorter length, the first byte where a holds a NUL or where the two differ once A to Z
// are folded to a to z decides, compared as unsigned bytes (a NUL in a stops the comparison even
// where b holds a NUL too, and whatever follows it is never compared); when nothing decides, the
// shorter text sorts first. Only ASCII letters fold. Reads no byte at or past either length;
// the texts need no NUL at their end. As in SQLite, a null pointer sorts before any text that is
// not one, whatever the lengths, and two null pointers by their lengths.
int compare_nocase(const void* a, int a_length, const void* b, int b_length);

}  // namespace zantok

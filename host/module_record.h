// The ModuleRecord the module hands the host: its display name and its nine routine slots.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zantok {

using Routine = void (*)();             // a routine with no result (nightly, shutdown, timers)
using Int16Routine = int16_t (*)();     // a routine with a 16-bit result (logon, logoff)
using TextRoutine = const char* (*)();  // a text-variable routine
using HostRoutine = void (*)();         // a routine of the host's own (slot 3)

constexpr size_t module_name_size = 25;

// On a 16-bit host each slot is a 4-byte far address right behind the 25-byte name (61 bytes in
// all). On this platform a routine address is native width, so the slots are 8 bytes each and
// aligned; nothing but the host and the module reads the record, and both use these names.
struct ModuleRecord {
    char display_name[module_name_size];
    Int16Routine slot1_logon;
    Routine slot2;
    HostRoutine slot3_host;
    Routine slot4;
    Int16Routine slot5_logoff;
    Routine slot6;
    Routine slot7_nightly;
    Routine slot8;
    Routine slot9_shutdown;
};

}  // namespace zantok

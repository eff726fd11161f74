// The files a host trusts with its callers' secrets, and the directory they lie in, checked to be
// its user's own before it trusts them.
#pragma once

#include <filesystem>
#include <string>

namespace zantok {

// Every file the zantok command makes is made without write for group or others (and without
// any right for others), whatever umask the sysop's shell has: called once, before anything is
// made.
void keep_new_files_private();

// Refuses path (a HostError naming it, what is wrong and the command that mends it) unless it is
// owned by this process's user and neither group nor others may write to it, in the manner of
// OpenSSH's strict modes: anyone else who could write it could put their own password or key in
// it. A path that does not exist passes (the host makes it, private); a symbolic link is refused.
void require_owned_and_not_writable_by_others(const std::filesystem::path& path);

}  // namespace zantok

#pragma once
// The program's data and cache folders hold the web view's profile: the server list, the key
// that seals its passwords, the accepted host keys. They are the user's alone, as OpenSSH keeps
// ~/.ssh: the folders 0700 and what is in them without any group or other access. Made so when
// they are first created and tightened at every start, since older versions left them 0755 with
// 0644 files, which on a Debian home (0755) any local user could copy.

#include <sys/types.h>

#include <string>

#include "core/result.hpp"

namespace tessel::shell {

// Creates the folder (its parents with the usual modes) as 0700, or takes group and other
// access from it and from everything under it. Links are neither followed nor changed; entries
// that are not this user's are left as they are. Fails when the folder itself cannot be made
// private: the profile would then be open to others.
Status make_private_dir(const std::string& path);

// While alive, files and folders the process creates get no group or other access; the umask
// the process had comes back when it ends. The web view's helper processes are started under
// it, so every profile file they make later is private too; the user's own files (downloads,
// saved edits, local terminals) keep the user's umask.
class PrivateUmask {
public:
    PrivateUmask();
    ~PrivateUmask();
    PrivateUmask(const PrivateUmask&) = delete;
    PrivateUmask& operator=(const PrivateUmask&) = delete;

private:
    mode_t saved_;
};

}  // namespace tessel::shell

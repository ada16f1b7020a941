// Files that this user alone may read: a secret kept outside every game, in the user's data
// folder.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// The user's folder for programs' data: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share. False when neither applies.
bool userDataFolder(std::string& out);

// Reads the file at path, which must be a regular file (not a link) of exactly n bytes, owned by
// this user, that neither group nor others may use. When there is none it is made holding the n
// bytes of fresh (the caller's random bytes) in a file of mode 0600, its missing folders made with
// mode 0700; two processes making it at once agree on one file, and no one ever sees it half
// written. False with the reason in why when the file is refused or can be neither read nor made;
// out is then untouched.
bool readOrMakePrivateFile(const std::string& path, size_t n, const unsigned char* fresh, unsigned char* out,
                           std::string& why);

} // namespace platform

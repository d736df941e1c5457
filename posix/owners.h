// Who owns a file and what its mode is, as sentences name them.
#pragma once

#include <sys/types.h>

#include <string>

namespace keyurl_posix {

// The permission bits as four octal digits: "0644", "1777".
std::string ModeText(mode_t mode);

// The account's or group's name from the system's databases; false (name
// untouched) when it has none or it cannot be read. The buffer grows as the
// system asks, so a long entry is not taken for a missing one.
bool UserNameOf(uid_t uid, std::string* name);
bool GroupNameOf(gid_t gid, std::string* name);

}  // namespace keyurl_posix

// Names of accounts and groups, and modes, for the sentences that refuse a
// file.
#include "posix/owners.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <vector>

namespace keyurl_posix {
namespace {

// Calls lookup with a buffer that grows while the system says it is too
// small (ERANGE), from the size sysconf suggests, up to 1 MiB.
template <typename Entry, typename Lookup>
bool LookUp(int size_name, Entry* entry, Lookup lookup) {
  long suggested = sysconf(size_name);
  std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 4096;
  try {
    for (; size <= (1u << 20); size *= 2) {
      std::vector<char> buffer(size);
      Entry* found = nullptr;
      const int error = lookup(entry, buffer.data(), buffer.size(), &found);
      if (error == ERANGE) continue;
      if (error != 0 || found == nullptr) return false;
      return true;
    }
  } catch (const std::bad_alloc&) {
  }
  return false;
}

}  // namespace

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

bool UserNameOf(uid_t uid, std::string* name) {
  std::string found_name;
  passwd entry;
  const bool found = LookUp(_SC_GETPW_R_SIZE_MAX, &entry,
                            [&](passwd* e, char* buffer, std::size_t size, passwd** result) {
                              const int error = getpwuid_r(uid, e, buffer, size, result);
                              if (error == 0 && *result != nullptr) found_name = (*result)->pw_name;
                              return error;
                            });
  if (found) *name = found_name;
  return found;
}

bool GroupNameOf(gid_t gid, std::string* name) {
  std::string found_name;
  group entry;
  const bool found = LookUp(_SC_GETGR_R_SIZE_MAX, &entry,
                            [&](group* e, char* buffer, std::size_t size, group** result) {
                              const int error = getgrgid_r(gid, e, buffer, size, result);
                              if (error == 0 && *result != nullptr) found_name = (*result)->gr_name;
                              return error;
                            });
  if (found) *name = found_name;
  return found;
}

}  // namespace keyurl_posix

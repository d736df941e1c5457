// Linked into keyurl-test-root, the tests' own build of the keyurl command:
// before main runs, the tree root is taken from KEYURL_SYSROOT, so a command
// test can point the whole program at a fake sysfs. The keyurl that is
// shipped is linked without this file and reads no such variable.
#include <cstdlib>

#include "platform/linux/linux_platform.h"

namespace {

[[gnu::constructor]] void TakeRootFromEnvironment() {
  const char* root = std::getenv("KEYURL_SYSROOT");
  if (root != nullptr) keyurl_linux::SetSystemRoot(root);
}

}  // namespace

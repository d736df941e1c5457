// Linked into keyurl-test-fake-key, a test build of the keyurl command whose
// machine has one key: the tree root comes from KEYURL_SYSROOT (as in
// keyurl-test-root), and the kernel's hidraw calls for <root>/dev/hidraw5
// are answered by a key model. Never installed.
#include <cstdlib>
#include <string>

#include "platform/linux/linux_platform.h"
#include "tests/support/fake_hidraw.h"

namespace {

KeyModel key;

[[gnu::constructor]] void TakeRootAndKeyFromEnvironment() {
  const char* root = std::getenv("KEYURL_SYSROOT");
  if (root == nullptr) return;
  keyurl_linux::SetSystemRoot(root);
  FakeNode node;
  node.path = std::string(root) + "/dev/hidraw5";
  node.descriptor = KeyDescriptor();
  node.vendor = 0x3689;
  node.product = static_cast<std::int16_t>(0x8762);
  node.key = &key;
  InstallFakeNodes({node});
}

}  // namespace

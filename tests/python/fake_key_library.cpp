// Linked into the Python package test's own libkeyurl.so.1: the library with
// a key model answering for <KEYURL_SYSROOT>/dev/hidraw5, the tree root and
// the key lock taken from KEYURL_SYSROOT when it is loaded, and the model's
// memory and request count readable by the test through ctypes. Built in
// the test's directory only, never installed; the shipped library reads no
// such variable (cli/tree_root_variable_test.cpp).
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/linux_platform.h"
#include "tests/support/fake_hidraw.h"

namespace {

KeyModel key;
std::string lock_directory;

[[gnu::constructor]] void TakeRootAndKeyFromEnvironment() {
  const char* root = std::getenv("KEYURL_SYSROOT");
  if (root == nullptr) return;
  keyurl_linux::SetSystemRoot(root);
  lock_directory = std::string(root) + "/lock";
  keyurl_linux::SetLockDirectory(lock_directory.c_str());
  FakeNode node;
  node.path = std::string(root) + "/dev/hidraw5";
  node.descriptor = KeyDescriptor();
  node.vendor = 0x3689;
  node.product = static_cast<std::int16_t>(0x8762);
  node.key = &key;
  InstallFakeNodes({node});
}

}  // namespace

// Copies the first size bytes of the key's memory (at most all of it);
// returns how many.
extern "C" [[gnu::visibility("default")]] unsigned KeyurlTestKeyMemory(unsigned char* out,
                                                                        unsigned size) {
  if (size > KEY_MODEL_MEMORY) size = KEY_MODEL_MEMORY;
  std::memcpy(out, key.memory, size);
  return size;
}

// The requests the key has received.
extern "C" [[gnu::visibility("default")]] unsigned KeyurlTestKeyRequests() {
  return static_cast<unsigned>(key.requests);
}

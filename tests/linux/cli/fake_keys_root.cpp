// Linked into keyurl-test-fake-keys, a test build of the keyurl command whose
// machine has up to eight keys, plugged in and pulled out by the test while
// the command runs: the tree root comes from KEYURL_SYSROOT (as in
// keyurl-test-root) and the key lock's directory from KEYURL_TEST_LOCK_DIR.
// The key models answer for <root>/dev/hidraw0..7 while the test's file of
// that name exists; what the file holds says how the key behaves:
//   "refuse"       the key has another write password
//   "pull-after N" the key is pulled out at its Nth feature report
//   "slow N"       each feature report takes N ms
// A file of mode 0600 is a node udev has not yet given its group: opening it
// is refused (EACCES) until the test widens the mode.
// At exit each key's memory 320..495 is left in <root>/memory/hidrawN.
// Never installed.
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/linux/hidraw_io.h"
#include "platform/linux/linux_platform.h"
#include "tests/support/fake_hidraw.h"

namespace {

constexpr int kKeys = 8;

// Made on first use: the constructor below may run before this file's
// objects with constructors of their own are made.
std::string& Root() {
  static std::string* root = new std::string;
  return *root;
}
KeyModel* Keys() {
  static KeyModel* keys = new KeyModel[kKeys];
  return keys;
}
std::map<int, int>& FdKeys() {  // descriptor -> key
  static auto* fd_keys = new std::map<int, int>;
  return *fd_keys;
}
int pull_after[kKeys];
ino_t plugged[kKeys];  // the node file pull_after was read from: once a plug
int slow_ms[kKeys];
keyurl_linux::HidrawIo inner;
keyurl_linux::HidrawIo outer;

std::string NodePath(int key) { return Root() + "/dev/hidraw" + std::to_string(key); }

int KeyOfPath(const char* path) {
  for (int key = 0; key < kKeys; ++key)
    if (NodePath(key) == path) return key;
  return -1;
}

int Open(const char* path, bool read, bool write) {
  const int key = KeyOfPath(path);
  if (key < 0) return inner.open(path, read, write);
  struct stat status;
  if (lstat(path, &status) != 0) {
    errno = ENOENT;
    return -1;
  }
  if ((status.st_mode & 0066) == 0) {
    errno = EACCES;
    return -1;
  }
  std::ifstream in(path);
  std::string word;
  bool refuse = false;
  const bool new_plug = plugged[key] != status.st_ino;
  plugged[key] = status.st_ino;
  while (in >> word) {
    if (word == "refuse") refuse = true;
    int after = 0;
    if (word == "pull-after" && in >> after && new_plug) pull_after[key] = after;
    if (word == "slow") in >> slow_ms[key];
  }
  if (refuse) {
    KeyModelSetPassword(&Keys()[key], 0x01234567, 0x89ABCDEF);
  } else {
    KeyModelSetPassword(&Keys()[key], 0x3A7C5E91, 0x3A7C5E91);
  }
  const int fd = inner.open(path, read, write);
  if (fd >= 0) FdKeys()[fd] = key;
  return fd;
}

int Close(int fd) {
  FdKeys().erase(fd);
  return inner.close(fd);
}

int Ioctl(int fd, unsigned long request, void* argument) {
  auto found = FdKeys().find(fd);
  const unsigned number = _IOC_NR(request);
  if (found != FdKeys().end() && _IOC_TYPE(request) == 'H' && (number == 0x06 || number == 0x07)) {
    const int key = found->second;
    if (access(NodePath(key).c_str(), F_OK) != 0) {
      errno = ENODEV;
      return -1;
    }
    if (pull_after[key] > 0 && --pull_after[key] == 0) {
      unlink(NodePath(key).c_str());  // the kernel takes the node away
      errno = ENODEV;
      return -1;
    }
    if (slow_ms[key] > 0) usleep(static_cast<useconds_t>(slow_ms[key]) * 1000);
  }
  return inner.ioctl(fd, request, argument);
}

[[gnu::constructor]] void TakeRootAndKeysFromEnvironment() {
  const char* from = std::getenv("KEYURL_SYSROOT");
  if (from == nullptr) return;
  Root() = from;
  keyurl_linux::SetSystemRoot(from);
  if (const char* lock = std::getenv("KEYURL_TEST_LOCK_DIR")) keyurl_linux::SetLockDirectory(lock);
  std::vector<FakeNode> nodes;
  for (int key = 0; key < kKeys; ++key) {
    FakeNode node;
    node.path = NodePath(key);
    node.descriptor = KeyDescriptor();
    node.vendor = 0x3689;
    node.product = static_cast<std::int16_t>(0x8762);
    node.key = &Keys()[key];
    nodes.push_back(node);
  }
  InstallFakeNodes(nodes);
  inner = keyurl_linux::CurrentHidrawIo();
  outer = {Open, Close, Ioctl, nullptr, nullptr, nullptr};
  keyurl_linux::SetHidrawIo(&outer);
}

[[gnu::destructor]] void LeaveKeyMemory() {
  if (Root().empty()) return;
  for (int key = 0; key < kKeys; ++key) {
    if (Keys()[key].requests == 0) continue;
    std::ofstream out(Root() + "/memory/hidraw" + std::to_string(key), std::ios::binary);
    out.write(reinterpret_cast<const char*>(Keys()[key].memory + 320), 176);
  }
}

}  // namespace

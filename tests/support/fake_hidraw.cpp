// Fake hidraw nodes and a fake sysfs tree for the Linux port's tests.
#include "tests/support/fake_hidraw.h"

#include <sys/ioctl.h>
#include <linux/hidraw.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "keymodel/key_descriptor.h"
#include "platform/linux/hidraw_io.h"

namespace {

// All fake state, guarded by one mutex. fds maps each open descriptor to a node's index in nodes.
// next_fd only grows and is never reset, so a descriptor number is not handed out twice in one
// process.
struct FakeState {
  std::mutex mutex;
  std::vector<FakeNode> nodes;
  std::map<int, std::size_t> fds;  // fd -> node index
  int next_fd = 1000;
  FakeStats stats;
};

FakeState& State() {
  static FakeState state;
  return state;
}

// Follows the system-call convention: errno set, -1 returned.
int Fail(int error) {
  errno = error;
  return -1;
}

// The first node whose path matches decides the outcome: an unplugged one gives ENODEV and a set
// open_errno gives that error, with no later node tried; no match gives ENOENT. starts counts only
// opens of a node that had no descriptor open.
int FakeOpen(const char* path, bool, bool) {
  FakeState& s = State();
  std::lock_guard<std::mutex> guard(s.mutex);
  for (std::size_t i = 0; i < s.nodes.size(); ++i) {
    if (s.nodes[i].path != path) continue;
    if (s.nodes[i].gone) return Fail(ENODEV);
    if (s.nodes[i].open_errno != 0) return Fail(s.nodes[i].open_errno);
    int fd = s.next_fd++;
    bool started = std::none_of(s.fds.begin(), s.fds.end(),
                                [&](const auto& entry) { return entry.second == i; });
    s.fds[fd] = i;
    ++s.stats.open_fds;
    ++s.stats.opens;
    if (started) ++s.stats.starts;
    return fd;
  }
  return Fail(ENOENT);
}

// An unknown descriptor gives EBADF and leaves open_fds unchanged.
int FakeClose(int fd) {
  FakeState& s = State();
  std::lock_guard<std::mutex> guard(s.mutex);
  if (s.fds.erase(fd) == 0) {
    errno = EBADF;
    return -1;
  }
  --s.stats.open_fds;
  return 0;
}

int FakeIoctl(int fd, unsigned long request, void* argument) {
  FakeState& s = State();
  std::lock_guard<std::mutex> guard(s.mutex);
  auto found = s.fds.find(fd);
  if (found == s.fds.end()) return Fail(EBADF);
  FakeNode& node = s.nodes[found->second];
  if (request == HIDIOCGRDESCSIZE) {
    if (node.not_hid) return Fail(ENOTTY);
    ++s.stats.descriptor_size_reads;
    *static_cast<int*>(argument) = static_cast<int>(node.descriptor.size());
    return 0;
  }
  if (request == HIDIOCGRDESC) {
    ++s.stats.descriptor_reads;
    auto* descriptor = static_cast<hidraw_report_descriptor*>(argument);
    // The caller sets size; more than the node's descriptor holds gives EINVAL, otherwise exactly
    // size bytes are copied.
    if (descriptor->size > node.descriptor.size()) return Fail(EINVAL);
    std::memcpy(descriptor->value, node.descriptor.data(), descriptor->size);
    return 0;
  }
  if (request == HIDIOCGRAWINFO) {
    ++s.stats.info_reads;
    auto* info = static_cast<hidraw_devinfo*>(argument);
    info->bustype = 3;  // BUS_USB
    info->vendor = node.vendor;
    info->product = node.product;
    return 0;
  }
  // In linux/hidraw.h, numbers 0x06 and 0x07 of type 'H' are the set- and get-feature requests,
  // with the report length carried in the request's size field.
  unsigned number = _IOC_NR(request);
  std::size_t length = _IOC_SIZE(request);
  if (_IOC_TYPE(request) == 'H' && (number == 0x06 || number == 0x07)) {
    ++s.stats.feature_calls;
    // With interrupts = 2 the cycle is: first call sets left to 3 and falls to 2, EINTR; the
    // second falls to 1, EINTR; the third falls to 0 and goes through, and the next call starts a
    // new cycle.
    if (node.interrupts > 0) {
      // Count down per call; the next call after the interruptions goes through.
      static std::map<int, int> pending;
      int& left = pending[fd];
      if (left == 0) left = node.interrupts + 1;
      if (--left > 0) return Fail(EINTR);
    }
    // feature_calls counts every attempt, interrupted or failed; feature_requests and exchanges
    // only hold calls that reached the key model and were accepted.
    if (node.feature_errno != 0) return Fail(node.feature_errno);
    if (node.key == nullptr) return Fail(EPIPE);
    s.stats.feature_requests.push_back(request);
    auto* report = static_cast<std::uint8_t*>(argument);
    bool accepted = number == 0x06 ? KeyModelRequest(node.key, report, length)
                                   : KeyModelAnswer(node.key, report, length);
    if (!accepted) return Fail(EPIPE);
    // Each exchange is logged as ">" for a set or "<" for a get, then the report's bytes in hex.
    std::string line = number == 0x06 ? ">" : "<";
    char hex[4];
    for (std::size_t i = 0; i < length; ++i) {
      std::snprintf(hex, sizeof hex, " %02X", report[i]);
      line += hex;
    }
    s.stats.exchanges.push_back(line);
    return static_cast<int>(length);
  }
  return Fail(ENOTTY);
}

// A copy points at the same node and counts as open, but not as an open or a start.
int FakeDuplicate(int fd) {
  FakeState& s = State();
  std::lock_guard<std::mutex> guard(s.mutex);
  auto found = s.fds.find(fd);
  if (found == s.fds.end()) return Fail(EBADF);
  int copy = s.next_fd++;
  s.fds[copy] = found->second;
  ++s.stats.open_fds;
  ++s.stats.duplicates;
  return copy;
}

// An unknown descriptor also counts as hung up.
bool FakeHungUp(int fd) {
  FakeState& s = State();
  std::lock_guard<std::mutex> guard(s.mutex);
  auto found = s.fds.find(fd);
  return found == s.fds.end() || s.nodes[found->second].gone;
}

// Each node's place in the list, counted from 1.
unsigned long long FakeNodeId(int fd) {
  // An unknown descriptor gives 0, which no known node can have.
  FakeState& s = State();
  std::lock_guard<std::mutex> guard(s.mutex);
  auto found = s.fds.find(fd);
  return found == s.fds.end() ? 0 : found->second + 1;
}

// The first table leaves duplicate, hang-up and node-id calls null; the second supplies them for a
// port that keeps nodes open.
const keyurl_linux::HidrawIo kFakeIo = {FakeOpen, FakeClose, FakeIoctl, nullptr, nullptr, nullptr};
const keyurl_linux::HidrawIo kFakeKeepingIo = {FakeOpen,      FakeClose,  FakeIoctl,
                                               FakeDuplicate, FakeHungUp, FakeNodeId};

}  // namespace

void InstallFakeNodes(const std::vector<FakeNode>& nodes, bool keeps_nodes) {
  FakeState& s = State();
  // Whatever the port kept open is closed through the calls that opened it.
  keyurl_linux::SetHidrawIo(nullptr);
  {
    std::lock_guard<std::mutex> guard(s.mutex);
    // Cleared only after the port's own descriptors were closed, so those closes still find their
    // entries and are not counted in the new stats.
    s.nodes = nodes;
    s.fds.clear();
    s.stats = FakeStats{};
  }
  keyurl_linux::SetHidrawIo(keeps_nodes ? &kFakeKeepingIo : &kFakeIo);
}

// Open descriptors stay in the table: FakeHungUp reports them, and new opens of the path give
// ENODEV.
void UnplugFakeNode(const std::string& path) {
  FakeState& s = State();
  std::lock_guard<std::mutex> guard(s.mutex);
  for (FakeNode& node : s.nodes) {
    if (node.path == path) node.gone = true;
  }
}

// Open descriptors keep working, since they refer to the node by index; new opens must use the new
// path.
void RenameFakeNode(const std::string& path, const std::string& new_path) {
  FakeState& s = State();
  std::lock_guard<std::mutex> guard(s.mutex);
  for (FakeNode& node : s.nodes) {
    if (node.path == path) node.path = new_path;
  }
}

// Only the I/O table is removed; nodes and stats are kept, so FakeNodeStats can still be read
// afterwards.
void RemoveFakeNodes() { keyurl_linux::SetHidrawIo(nullptr); }

// Returns a copy taken under the lock.
FakeStats FakeNodeStats() {
  FakeState& s = State();
  std::lock_guard<std::mutex> guard(s.mutex);
  return s.stats;
}

std::vector<std::uint8_t> KeyDescriptor() { return KeyReportDescriptor(); }

std::vector<std::uint8_t> MouseDescriptor() {
  return {
      0x05, 0x01, 0x09, 0x02, 0xA1, 0x01,  // Generic Desktop, Mouse, Application
      0x09, 0x01, 0xA1, 0x00,              //   Pointer, Physical
      0x05, 0x09, 0x19, 0x01, 0x29, 0x03,  //     Buttons 1..3
      0x15, 0x00, 0x25, 0x01,              //     Logical 0..1
      0x95, 0x03, 0x75, 0x01, 0x81, 0x02,  //     3 x 1 bit, Input (Data, Var, Abs)
      0x95, 0x01, 0x75, 0x05, 0x81, 0x01,  //     1 x 5 bits, Input (Constant)
      0x05, 0x01, 0x09, 0x30, 0x09, 0x31,  //     Generic Desktop, X, Y
      0x15, 0x81, 0x25, 0x7F,              //     Logical -127..127
      0x75, 0x08, 0x95, 0x02, 0x81, 0x06,  //     2 x 8 bits, Input (Data, Var, Rel)
      0xC0, 0xC0,                          //   End Collection, End Collection
  };
}

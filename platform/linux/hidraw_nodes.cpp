// The hidraw nodes sysfs lists, with the IDs their HID devices carry.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/linux/linux_platform.h"
#include "platform/linux/node_keeper.h"
#include "platform/linux/small_file.h"
#include "posix/descriptors.h"
#include "posix/retry.h"
#include "posix/unique_fd.h"

namespace keyurl_linux {
namespace {

std::mutex& RootMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& RootOverride() {
  static std::string root;
  return root;
}

// "hidraw12" -> 12; false for anything else in the class directory.
bool HidrawNumber(const char* name, unsigned* number) {
  const char prefix[] = "hidraw";
  std::string text(name);
  if (text.rfind(prefix, 0) != 0 || text.size() == sizeof(prefix) - 1) return false;
  unsigned value = 0;
  for (std::size_t i = sizeof(prefix) - 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    if (value > 100000000u) return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  *number = value;
  return true;
}

// The value of the first line of a uevent file that starts with key ("KEY=");
// false when there is none.
bool UeventValue(std::string_view uevent, std::string_view key, std::string_view* value) {
  while (!uevent.empty()) {
    std::size_t end = uevent.find('\n');
    std::string_view line = uevent.substr(0, end);
    uevent = end == std::string_view::npos ? std::string_view() : uevent.substr(end + 1);
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
      *value = line.substr(key.size() + 1);
      return true;
    }
  }
  return false;
}

bool HexField(std::string_view text, std::uint32_t* value) {
  if (text.empty() || text.size() > 8) return false;
  std::uint32_t result = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    result = result * 16 + digit;
  }
  *value = result;
  return true;
}

std::string JoinRoot(const std::string& root, const char* rest) {
  if (root.empty() || root == "/") return rest;
  std::string joined = root;
  if (joined.back() == '/') joined.pop_back();
  return joined + rest;
}

}  // namespace

void SetSystemRoot(const char* root) {
  std::lock_guard<std::mutex> guard(RootMutex());
  RootOverride() = root != nullptr ? root : "";
}

// Only a call in the same program sets the root, never the environment: a
// variable would let whoever starts a host program, or a command run for
// another user, point the library at a tree of their own making.
std::string SystemRoot() {
  std::lock_guard<std::mutex> guard(RootMutex());
  return RootOverride().empty() ? "/" : RootOverride();
}

std::string UnderSystemRoot(const char* rest) { return JoinRoot(SystemRoot(), rest); }

HidrawNode ReadHidrawNode(unsigned number) {
  HidrawNode node;
  node.number = number;
  const std::string name = "hidraw" + std::to_string(number);
  const std::string root = SystemRoot();
  node.path = JoinRoot(root, "/dev/") + name;
  std::string uevent;
  // The hidraw entry's "device" is the HID device, whose uevent names it.
  if (ReadSmallFile(JoinRoot(root, "/sys/class/hidraw/") + name + "/device/uevent", &uevent)) {
    node.have_ids = ParseHidId(uevent, &node.bus, &node.vendor, &node.product);
    std::string_view value;
    if (UeventValue(uevent, "HID_NAME", &value)) node.name = value;
    if (UeventValue(uevent, "HID_UNIQ", &value)) node.serial = value;
  }
  return node;
}

bool ParseHidId(const std::string& uevent, std::uint16_t* bus, std::uint16_t* vendor,
                std::uint16_t* product) {
  // Bus, vendor and product, in hex, separated by colons: 0003:00003689:00008762.
  std::string_view fields;
  if (!UeventValue(uevent, "HID_ID", &fields)) return false;
  std::size_t first = fields.find(':');
  std::size_t second = first == std::string_view::npos ? first : fields.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  std::uint32_t b, v, p;
  if (!HexField(fields.substr(0, first), &b) ||
      !HexField(fields.substr(first + 1, second - first - 1), &v) ||
      !HexField(fields.substr(second + 1), &p) || b > 0xFFFF || v > 0xFFFF || p > 0xFFFF) {
    return false;
  }
  *bus = static_cast<std::uint16_t>(b);
  *vendor = static_cast<std::uint16_t>(v);
  *product = static_cast<std::uint16_t>(p);
  return true;
}

bool ListHidrawNodes(std::vector<HidrawNode>* nodes) {
  // A kept node whose device went away still holds its number; let it go
  // before the listing, so a key plugged in again can take it.
  ReleaseGoneNode();
  nodes->clear();
  std::string root = SystemRoot();
  std::string class_dir = JoinRoot(root, "/sys/class/hidraw");
  // Closed however the listing ends, a failed allocation included.
  keyurl_posix::UniqueFd fd(keyurl_posix::RetryOnInterrupt(
      [&] { return open(class_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!fd.valid()) return errno == ENOENT;  // no hidraw driver: no nodes
  fd.Reset(keyurl_posix::AboveStandardStreams(fd.Release()));
  if (!fd.valid()) return false;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(fd.get()), closedir);
  if (dir == nullptr) return false;
  fd.Release();  // the directory stream closes it now
  while (dirent* entry = readdir(dir.get())) {
    unsigned number = 0;
    if (!HidrawNumber(entry->d_name, &number)) continue;
    nodes->push_back(ReadHidrawNode(number));
  }
  dir.reset();
  // readdir order is the directory's; hidraw2 must come before hidraw10.
  std::sort(nodes->begin(), nodes->end(),
            [](const HidrawNode& a, const HidrawNode& b) { return a.number < b.number; });
  return true;
}

}  // namespace keyurl_linux

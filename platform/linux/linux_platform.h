// What the Linux port offers beyond the Windows names: where it looks for
// sysfs and device nodes, where the key lock lives, and a read-only listing of
// hidraw nodes for tools (keyurl list) and tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace keyurl_linux {

// Prefix for /sys and /dev, "/" on a real machine. Tests set it, in the
// program under test, to a fake sysfs tree (nullptr or "": back to "/").
// Nothing else sets it: the environment in particular does not.
void SetSystemRoot(const char* root);
std::string SystemRoot();
// rest ("/sys/...", "/dev/...") under that prefix.
std::string UnderSystemRoot(const char* rest);

// A lock is taken on /run/keyurl/NAME.lock when an installed keyurl made it
// (root's, and no one else may write it or its directory); otherwise on a
// file in a shared directory.
//
// The shared directory of the key lock files: of the candidates, the first
// that is shared (world-writable and sticky); when none is, the first
// directory; when none exists, the first candidate, so a failure names it.
// The machine uses /run/lock, /dev/shm, /tmp.
std::string ChooseLockDirectory(const std::vector<std::string>& candidates);
// Puts the lock files in this directory instead, /run/keyurl included
// (tests); nullptr: back to the machine's choice.
void SetLockDirectory(const char* directory);
// The file of this name in the shared directory (or SetLockDirectory's).
std::string LockFilePath(const char* name);

struct HidrawNode {
  unsigned number = 0;        // N of hidrawN
  std::string path;           // <root>/dev/hidrawN
  bool have_ids = false;      // the uevent file named the HID IDs
  std::uint16_t bus = 0;
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::string name;           // HID_NAME, the product string
  std::string serial;         // HID_UNIQ, the serial number the device gave
};

// hidrawN as sysfs tells it, its device not opened: have_ids false when its
// uevent cannot be read or names no HID IDs.
HidrawNode ReadHidrawNode(unsigned number);

// The hidraw class directory in numeric order, read without opening any
// device. Empty when there is no such directory (hidraw not loaded); false
// when it exists but cannot be read.
bool ListHidrawNodes(std::vector<HidrawNode>* nodes);

// Parses the HID_ID line of a HID device uevent file ("HID_ID=0003:00003689:00008762").
bool ParseHidId(const std::string& uevent, std::uint16_t* bus, std::uint16_t* vendor,
                std::uint16_t* product);

}  // namespace keyurl_linux

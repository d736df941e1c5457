// The library's own interface for its programs (keyurl, keyurl.exe,
// keyurl-virtual) and for the test fixtures. Hosts have SetWebAddr alone
// (include/keyurl.h); the shared library and the DLL export nothing of this.
//
// What a program needs of the library is here: the write SetWebAddr makes,
// with hooks in place of the error box and with every report shown as it
// crosses; the keys there are; whether a path is a key; where a key sits;
// the record's layout; the key's IDs and its lock's name (key/key_codes.h).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "export/web_record.h"
#include "key/key_codes.h"

// The host's device path buffer, terminator included.
constexpr int KEYURL_PATH_BUFFER = 260;
// The longest of the three messages, with its terminator.
constexpr int KEYURL_MESSAGE_BUFFER = 42;
// The web-address record's span in the key's memory: addresses 320..495.
constexpr int WEB_RECORD_END = WEB_RECORD_URL_ADDRESS + WEB_RECORD_URL_LIMIT + 1;
constexpr int WEB_RECORD_SPAN = WEB_RECORD_END - WEB_RECORD_MARKER_ADDRESS;

struct KeyurlHooks {
  // Each feature report as it crossed: sent (a request) or received (an
  // answer); only exchanges that succeeded. Called from inside the write:
  // must not throw.
  void (*trace)(bool sent, const unsigned char* report, std::size_t length, void* context) = nullptr;
  // The failure's message (code page 936), where SetWebAddr shows its error
  // box, which a command has no use for; nullptr: nothing is shown.
  void (*failed)(const char* message, void* context) = nullptr;
  void* context = nullptr;
};

// What SetWebAddr does, the same commands in the same order, with hooks.
int StoreWebAddress(const char* url, char* device_path, char* message, const KeyurlHooks& hooks);

// A key discovery found, with what it says of itself.
struct KeyFound {
  std::string path;
  bool opened = false;  // the IDs and version below were read
  unsigned vendor = 0, product = 0, version = 0;
};

// Every key, in discovery's order: the first is the one SetWebAddr writes
// when given no path.
std::vector<KeyFound> ListKeys();

// Whether a key with the key's IDs opens at path.
bool ProbeKey(const char* path);

// Whether the node at path opens for this user, without asking for read or
// write access (as discovery opens it): a key the user may not open is told
// apart from one that went away.
enum class NodeAccess { kOpens, kDenied, kFails };
NodeAccess KeyNodeAccess(const std::string& path);

// Where the key at path sits, to tell two keys apart: its place on the bus
// and its serial number, each empty where unknown or where the key has none.
// Linux: the HID device's sysfs path and the serial the kernel was given
// (HID_UNIQ); Windows: the serial from hid.dll, the path naming the port.
struct KeyPlace {
  std::string bus;
  std::string serial;
};
KeyPlace KeyPlaceOf(const std::string& path);

#ifndef _WIN32
// What the Linux port reads of the machine for the commands, with no device
// opened: where hidraw nodes appear, which carry the key's IDs, and what
// there is when no key is found.

// <root>/dev/, where the kernel makes hidraw nodes.
std::string KeyNodeDirectory();
// Whether hidrawN is a HID device with the key's IDs, from its uevent.
bool HidrawNodeIsKey(unsigned number);
// Every hidraw node with the key's IDs, also those the user may not open.
std::vector<std::string> KeyNodes();

struct KeyAbsence {
  bool nodes_listed = false;             // /sys/class/hidraw was read
  std::size_t hidraw_nodes = 0;          // nodes of any device
  bool hidraw_class = false;             // the kernel has a hidraw class at all
  std::vector<std::string> usb_places;   // USB devices with the key's IDs ("1-1.2")
  bool rules_installed = false;          // 70-keyurl.rules in a udev rules directory
};
KeyAbsence LookForAbsentKey();
#endif

// The library's own interface for its programs (keyurl, keyurl.exe,
// keyurl-virtual) and for the test fixtures. Hosts have SetWebAddr alone
// (include/keyurl.h); the shared library and the DLL export nothing of this.
//
// What a program needs of the library is here: the write SetWebAddr makes,
// with hooks in place of the error box and with every report shown as it
// crosses; the keys there are; whether a path is a key; the record's layout.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "export/web_record.h"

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

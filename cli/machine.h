// What differs between keyurl (the Linux port, real keys) and keyurl-virtual
// (the simulated machine holding one key model whose memory lives in a file).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/options.h"
#include "export/keyurl_internal.h"

extern const char* const kProgramName;
extern const bool kVirtualKey;
// TakeKeyOption for keyurl-virtual; nullptr for keyurl.
extern const KeyOptionReader kKeyOptionReader;
// The watch command where keys are plugged in (WatchCommand); nullptr for
// keyurl-virtual, whose key never is.
extern int (*const kWatchCommand)(const Options& options);

// Gets the machine ready for a command; false with a sentence in *error.
bool MachineStart(const Options& options, std::string* error);
// After the library ran: the virtual key saves its memory.
bool MachineFinish(const Options& options, bool wrote, std::string* error);

// Why the key lock cannot be had (its file and the system's reason); false
// when it can. Without the lock no write is sent.
bool MachineLockProblem(std::string* problem);

// A hidraw node that carries the key's IDs but did not open.
struct UnopenedKey {
  std::string path;
  bool permission = false;  // the user may not open it
};
void MachineUnopenedKeys(const std::vector<std::string>& opened, std::vector<UnopenedKey>* out);

// Where the key at path sits, to tell two keys apart (KeyPlaceOf, or the
// virtual key's file).
KeyPlace MachineKeyPlace(const std::string& path);

// How the commands name the key at path: the path itself, or for the
// virtual key the file it is kept in.
std::string MachineKeyName(const std::string& path);

// The list command as the user would type it here, with the options that
// name the same key (the virtual key's file).
std::string MachineListCommand();

// When discovery found no key and no node of the key's IDs: a sentence that
// says so and what to check, with what the machine shows of each.
std::string MachineNoKeyAdvice();

// After the key refused the write: a sentence on what to do when the
// machine knows why (the virtual key's password was changed), else empty.
std::string MachineRefusalHint();

// keyurl-virtual show: the key's memory and where it is kept.
struct VirtualKeyView {
  std::string file;
  std::uint8_t type = 0;
  std::uint8_t password[8] = {};
  std::vector<std::uint8_t> memory;  // all 2048 bytes
};
// False with a sentence in *error when there is no key file to show.
bool MachineVirtualKey(VirtualKeyView* view, std::string* error);

// Control of the simulated machine: what is attached, what fails, and what
// the library did. Tests and the virtual key set it up; the library sees only
// the Windows API.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "keymodel/key_model.h"
#include "platform/winapi.h"

namespace sim {

// Operations on one HID interface that a test can make fail.
enum Op : unsigned {
  kOpOpen = 1u << 0,
  kOpPreparsed = 1u << 1,
  kOpAttributes = 1u << 2,
  kOpCaps = 1u << 3,
  kOpSetFeature = 1u << 4,
  kOpGetFeature = 1u << 5,
};

struct HidInterface {
  std::string path;
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::uint16_t version = 0x0100;
  std::uint16_t feature_length = 0;  // FeatureReportByteLength, report ID included
  KeyModel* key = nullptr;           // answers feature reports; null: an inert device
  unsigned failing = 0;              // Op bits: every such call fails
  // Op bit -> 0-based ordinals of that operation's calls on this interface
  // that fail (e.g. {kOpSetFeature, {2}}: the third report sent fails).
  std::map<unsigned, std::set<int>> failing_calls;
  std::map<unsigned, int> calls_made;  // kept by the machine
  // When not empty, every answer report starts with these bytes (the rest
  // zero) instead of the key's own answer: a key that answers oddly.
  std::vector<std::uint8_t> answer_override;
};

// Call::num per function: CreateFileA {access, sharing, disposition, flags};
// HidD_SetFeature {length, ex_sim held (1/0)}; HidD_GetFeature {length, ok};
// SetupDiGetClassDevsA {flags, window given}; SetupDiEnumDeviceInterfaces
// {member, cbSize}; SetupDiGetDeviceInterfaceDetailA {member, buffer given,
// buffer size}; RegOpenKeyExA {root, options, rights}; RegEnumKeyExA {index,
// size offered, class buffer given}; CreateSemaphoreA {initial, maximum,
// attributes given}; WaitForSingleObject {milliseconds}; ReleaseSemaphore
// {count}; MessageBoxA {flags}; GetSystemMetrics {index}.
struct Call {
  std::string fn;                  // the Windows function's name
  std::string arg;                     // the path, name or object it acts on
  std::vector<unsigned long long> num;  // its significant numeric arguments
  std::vector<std::uint8_t> data;       // the report, for the feature calls
};

struct Box {
  HWND owner;
  std::string text;
  std::string caption;
  UINT flags;
};

struct LiveCounts {
  int handles;             // device files
  int preparsed;           // preparsed data
  int device_info_sets;    // SetupDi sets
  int registry_keys;       // open registry keys
  int semaphore_handles;   // handles to named semaphores
};

// Back to an empty machine: no interfaces, empty registry (the HID device
// class location exists), no clean boot, no failures, empty log.
void Reset();

// Appends an interface to the set of present interfaces (enumeration order).
void AddInterface(const HidInterface& hid);
// The key of the model, with the given path, and feature length 21 unless told.
void AddKey(const std::string& path, KeyModel* key, std::uint16_t feature_length = 21);
HidInterface* Interface(const std::string& path);

// SetupDiGetClassDevsA fails (INVALID_HANDLE_VALUE).
void SetInterfaceSetUnobtainable(bool unobtainable);
// SetupDiEnumDeviceInterfaces fails for this member index with this error.
void FailEnumerationMember(DWORD member, DWORD error);
// The detail call fails (after the size query) for this member index.
void FailDetailMember(DWORD member);
// The size query for this member index reports a required size of 0, as a
// broken enumerator might; the detail call itself still needs the real size.
void UnderstateDetailSize(DWORD member);

// Registry: subkeys of the HID device class location, in enumeration order.
void AddRegistrySubkey(const std::string& name);
void SetRegistryLocationPresent(bool present);
void SetCleanBoot(bool clean_boot);

// CreateSemaphoreA fails.
void FailSemaphoreCreate(bool fail);
// Current count of a named semaphore, -1 when no such object exists.
int SemaphoreCount(const std::string& name);

std::vector<Call> Calls();
void ClearCalls();
std::vector<Box> Boxes();
LiveCounts Live();

}  // namespace sim

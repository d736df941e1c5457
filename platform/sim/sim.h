// Control of the simulated machine: what is attached, what fails, and what
// the library did. Tests and the virtual key set it up; the library sees only
// the Windows API.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "keymodel/key_identity.h"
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
  // Answers for the next answer reports, one each, in order (cut or padded
  // with zeros to the report's length); they go before answer_override and
  // the key's own answer. The key still acts on every request it is sent.
  std::vector<std::vector<std::uint8_t>> scripted_answers;
};

// Call::num per function: CreateFileA {access, sharing, disposition, flags};
// HidD_SetFeature {length, ex_sim held (1/0), delivered to the key (1/0)};
// HidD_GetFeature {length, ok};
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
  bool injected = false;                // made to fail by FailFaultPoint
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
// The key of the model, with the given path, and the model's report length
// unless told.
void AddKey(const std::string& path, KeyModel* key,
            std::uint16_t feature_length = static_cast<std::uint16_t>(KEY_REPORT_LENGTH));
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
// Threads waiting on a named semaphore now. A release with waiters hands its
// count to the one that has waited longest; the releaser's next wait queues.
int SemaphoreWaiters(const std::string& name);
// Whether the calling thread has taken a count of the named semaphore that it
// has not given back.
bool SemaphoreHeldByThisThread(const std::string& name);
// Per name since Reset: waits that took a count, and releases that succeeded.
std::map<std::string, std::pair<int, int>> SemaphoreTakesAndReleases();

// Fault injection by position. Every call of a platform function that can
// fail is one fault point, counted in the order the calls are made:
// CreateFileA, CloseHandle, the HidD_ and HidP_ calls that return a result,
// the SetupDi calls, the registry calls, CreateSemaphoreA,
// WaitForSingleObject, ReleaseSemaphore, MessageBoxA and GetSystemMetrics
// (HidD_GetHidGuid, GetLastError, lstrlenA and lstrcpyA cannot fail). A test
// adds points of its own with FaultPoint, e.g. from a wrapper around the
// library's heap allocations.
//
// FailFaultPoint(k) starts counting afresh and makes point k (1-based) fail;
// 0 only counts. A platform call made to fail returns its function's
// documented failure value and sets the documented GetLastError code (or
// returns it, for the registry): `error` when not 0, otherwise the
// function's own code from this table:
//
//   CreateFileA                      INVALID_HANDLE_VALUE   ERROR_FILE_NOT_FOUND (unplugged)
//   CloseHandle                      FALSE                  ERROR_INVALID_HANDLE
//   HidD_GetPreparsedData            FALSE                  ERROR_GEN_FAILURE
//   HidD_FreePreparsedData           FALSE                  ERROR_INVALID_PARAMETER
//   HidD_GetAttributes               FALSE                  ERROR_GEN_FAILURE
//   HidP_GetCaps                     HIDP_STATUS_INVALID_PREPARSED_DATA (no error code)
//   HidD_SetFeature, HidD_GetFeature FALSE                  ERROR_GEN_FAILURE
//   SetupDiGetClassDevsA             INVALID_HANDLE_VALUE   ERROR_NOT_ENOUGH_MEMORY
//   SetupDiEnumDeviceInterfaces      FALSE                  ERROR_GEN_FAILURE
//   SetupDiGetDeviceInterfaceDetailA FALSE                  ERROR_GEN_FAILURE (no size reported)
//   SetupDiDestroyDeviceInfoList     FALSE                  ERROR_INVALID_HANDLE
//   RegOpenKeyExA                    returns ERROR_ACCESS_DENIED
//   RegEnumKeyExA                    returns ERROR_MORE_DATA
//   RegCloseKey                      returns ERROR_INVALID_HANDLE
//   CreateSemaphoreA                 NULL                   ERROR_ACCESS_DENIED
//   WaitForSingleObject              WAIT_FAILED            ERROR_INVALID_HANDLE
//   ReleaseSemaphore                 FALSE                  ERROR_TOO_MANY_POSTS (298); count unchanged
//   MessageBoxA                      0                      ERROR_NOT_ENOUGH_MEMORY; no box shown
//   GetSystemMetrics                 0                      (no error code)
//
// The four release calls (CloseHandle, HidD_FreePreparsedData,
// SetupDiDestroyDeviceInfoList, RegCloseKey) release their object and then
// report the failure, as a close that meets a late error does: a caller can
// do nothing else with a failed release, and trying again could close an
// object that another thread has been given in the meantime.
void FailFaultPoint(long k, DWORD error = 0);
// The same by function: the nth call (1-based) of platform function `fn`,
// counted from now, fails as above. Fault points are counted afresh too.
void FailNthCall(const std::string& fn, int nth, DWORD error = 0);
// Fault points counted since the last FailFaultPoint (or Reset).
long FaultPoints();
// What point k was ("CreateFileA", or the name a test gave FaultPoint); empty
// while it has not been reached.
std::string FailedFaultPoint();
// A fault point of the test's own: counts it, and true when it is the one to
// fail. Safe to call from any thread; keeps `what` itself, so give it a
// string that lives as long as the test (a literal), and allocates nothing,
// so an allocation wrapper may call it.
bool FaultPoint(const char* what);

// A test on one thread cannot wait for a semaphore that nobody else will
// release: with this set, an INFINITE wait that would block returns
// WAIT_FAILED at once (ERROR_POSSIBLE_DEADLOCK, 1131) and is counted.
void SetWaitsMustNotBlock(bool must_not_block);
int BlockedWaits();

std::vector<Call> Calls();
void ClearCalls();
std::vector<Box> Boxes();
LiveCounts Live();

}  // namespace sim

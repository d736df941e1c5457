// The simulated machine: the Windows API subset the library uses, on objects
// a test sets up. Every call is logged; every object handed out is counted so
// that a test can show nothing was left open.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/feature_trace.h"
#include "platform/sim/sim.h"

namespace {

// RegOpenKeyExA opens only this subkey, and only under HKEY_LOCAL_MACHINE. The match ignores case,
// so a caller may spell it in any case; SetRegistryLocationPresent(false) makes even this one fail
// with ERROR_FILE_NOT_FOUND.
constexpr const char* kHidClassLocation =
    "SYSTEM\\ControlSet001\\Control\\DeviceClasses\\{4d1e55b2-f16f-11cf-88cb-001111000030}";
// HidD_GetHidGuid hands out this value, and SetupDiGetClassDevsA accepts no other class. A
// different GUID, or none, fails with ERROR_INVALID_PARAMETER, so the library has to pass back
// exactly what it was given.
constexpr GUID kHidGuid = {0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
// HidP_GetCaps returns this both for an injected fault and for an unknown or failing preparsed
// handle, so a caller cannot tell the two apart by status.
constexpr NTSTATUS kHidpStatusInvalidPreparsedData = static_cast<NTSTATUS>(0xC0110001u);
// Raw error codes kept in last_error; 1784 is what the two SetupDi calls report when a cbSize
// field holds the wrong value.
constexpr DWORD kErrorInvalidUserBuffer = 1784;
constexpr DWORD kErrorTooManyPosts = 298;
constexpr DWORD kErrorPossibleDeadlock = 1131;

// State of one named semaphore, shared by every handle CreateSemaphoreA gives out for that name.
// CloseHandle erases the entry when `handles` drops to 0, so a later create with the same name
// starts again from its initial count.
struct Semaphore {
  // Units free for a wait that finds nobody queued; a release adds to it only for units that no
  // queued waiter takes.
  LONG count;
  // ReleaseSemaphore refuses any release that would push count above this. With count 1 and
  // maximum 1, a release of 1 fails with 298 and the count stays 1.
  LONG maximum;
  int handles;
  // Waiting threads in arrival order, and those a release has already
  // satisfied. Windows satisfies a waiter when the semaphore is released, so
  // the releaser cannot take the count straight back; it mostly picks the
  // longest waiter without promising it, and here it always does, so a test
  // can force an order.
  std::deque<unsigned long> waiters;
  // Tickets a release has already taken off `waiters` whose threads have not yet woken. Each woken
  // thread erases its own ticket, so the set is empty whenever no release is still pending.
  std::set<unsigned long> granted;
};

// What a handle in Machine::objects stands for; Find compares it, so a handle of one kind is
// rejected by the calls meant for another.
enum class Kind { kDevice, kSemaphore, kDeviceInfoSet };

// One live handle; only the field for its kind is filled in.
struct Object {
  Kind kind;
  std::shared_ptr<sim::HidInterface> device;  // kDevice
  std::string semaphore;                      // kSemaphore
  // A copy of the interface list taken when the set is created. Interfaces added later stay out of
  // a set that already exists, and member indices keep pointing at the same interfaces.
  std::vector<std::shared_ptr<sim::HidInterface>> members;  // kDeviceInfoSet
};

// All simulated state, guarded by `mutex`. Every API function and control function locks it for
// its whole run, and the helpers below assume it is already held.
struct Machine {
  std::mutex mutex;
  // Notified after every successful release; each waiter then checks only whether its own ticket
  // was granted.
  std::condition_variable semaphore_changed;
  std::vector<std::shared_ptr<sim::HidInterface>> interfaces;
  // Handles from CreateFileA, CreateSemaphoreA and SetupDiGetClassDevsA, keyed by the id NewId
  // gave them; Live counts them by kind.
  std::map<std::uintptr_t, Object> objects;
  // Preparsed-data ids mapped to the interface they came from, so HidP_GetCaps can report that
  // interface's feature length.
  std::map<std::uintptr_t, std::shared_ptr<sim::HidInterface>> preparsed;
  std::set<std::uintptr_t> registry_keys;
  std::map<std::string, Semaphore> semaphores;
  std::vector<std::string> subkeys;
  bool registry_location = true;
  bool set_unobtainable = false;
  // Member index to the error SetupDiEnumDeviceInterfaces reports for it; a second
  // FailEnumerationMember for the same index replaces the error.
  std::map<DWORD, DWORD> failing_members;
  std::set<DWORD> failing_details;
  // Member indices whose size query reports 0 instead of the real required size.
  std::set<DWORD> understated_details;
  bool clean_boot = false;
  bool semaphore_create_fails = false;
  std::vector<sim::Call> calls;
  std::vector<sim::Box> boxes;
  // Fault points: counted since the last FailFaultPoint; `fail_at` 0: none.
  long fault_points = 0;
  // With FailFaultPoint(3), the third fault point counted afterwards fails. The counter then moves
  // past 3, so no later point fails.
  long fail_at = 0;
  DWORD fail_error = 0;
  // Only the pointer is kept, which is why FaultPoint asks for a string that lives as long as the
  // test.
  const char* failed_point = nullptr;
  std::string fail_fn;  // FailNthCall: this function's call number fail_nth
  int fail_nth = 0;
  // Counts only calls named fail_fn. It keeps growing after reaching fail_nth, so exactly one such
  // call fails.
  int fn_calls = 0;
  bool waits_must_not_block = false;
  int blocked_waits = 0;
  // Reset does not clear this, so tickets never repeat, even across tests.
  unsigned long last_ticket = 0;
  // Starts at 0x1000 and grows by 0x10 for each object, so the first handle is 0x1010. Reset
  // leaves it alone, so no id is handed out twice.
  std::uintptr_t next_id = 0x1000;
  FeatureTraceFn trace = nullptr;
  void* trace_context = nullptr;
};

// A function-local static, built on first use. C++ makes that first construction thread-safe even
// when several threads call in at once.
Machine& M() {
  static Machine machine;
  return machine;
}

// Per thread, like the Windows error code, so one thread's failure never shows up in another
// thread's GetLastError.
thread_local DWORD last_error = 0;

void Log(const std::string& fn, const std::string& arg, std::vector<unsigned long long> num = {},
         std::vector<std::uint8_t> data = {}) {
  // `injected` starts false; Injected sets it afterwards on this newest entry when the same call
  // is made to fail.
  M().calls.push_back(sim::Call{fn, arg, std::move(num), std::move(data), false});
}

// Counts one fault point (the mutex held); true when it is the one to fail.
bool CountFaultPoint(const char* what) {
  Machine& m = M();
  ++m.fault_points;
  // FailNthCall mode: only calls named fail_fn advance fn_calls. For example,
  // FailNthCall("HidD_SetFeature", 2) fails the second set-feature call, whatever other calls come
  // between. fault_points still counts every point.
  if (!m.fail_fn.empty() && m.fail_fn == what && ++m.fn_calls == m.fail_nth) {
    m.failed_point = what;
    return true;
  }
  // Positional mode counts every point, platform or test-defined. fail_at 0 turns it off, so
  // FailFaultPoint(0) only counts.
  if (m.fail_at == 0 || m.fault_points != m.fail_at) return false;
  m.failed_point = what;
  return true;
}

// A platform call's fault point: true when the call is to fail, with the
// error code it then reports (the injected one, or the function's own). The
// call is logged first, so the log marks it.
bool Injected(const char* fn, DWORD own_error, DWORD* error = nullptr) {
  if (!CountFaultPoint(fn)) return false;
  // A fail_error of 0 means the function's own code from the table in sim.h.
  const DWORD code = M().fail_error != 0 ? M().fail_error : own_error;
  if (error != nullptr) *error = code;
  last_error = code;
  // Marks the entry only when the caller logged this call first. HidD_GetFeature logs afterwards,
  // so it marks its own entry instead.
  if (!M().calls.empty() && M().calls.back().fn == fn) M().calls.back().injected = true;
  return true;
}

// Adds 0x10 before returning, so the first id is 0x1010, never the starting value.
std::uintptr_t NewId() {
  Machine& m = M();
  m.next_id += 0x10;
  return m.next_id;
}

// Case-insensitive equality, byte by byte. Each char is cast to unsigned char because std::tolower
// is undefined for negative values other than EOF.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Null for an unknown handle and for a handle of another kind; it sets no error code itself.
Object* Find(HANDLE handle, Kind kind) {
  auto it = M().objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == M().objects.end() || it->second.kind != kind) return nullptr;
  return &it->second;
}

// The interface behind a device handle, or null when the handle is not a
// device.
std::shared_ptr<sim::HidInterface> Device(HANDLE handle) {
  // Unlike Find, this sets ERROR_INVALID_HANDLE, so callers can simply return FALSE.
  Object* object = Find(handle, Kind::kDevice);
  if (object == nullptr) {
    last_error = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  return object->device;
}

// Gives "?" only for the log, and sets no error, so it can run before the fault check.
std::string PathOf(HANDLE handle) {
  Object* object = Find(handle, Kind::kDevice);
  return object == nullptr ? std::string("?") : object->device->path;
}

// Counts every call of `op` on this interface, failing or not, so ordinals stay positional. With
// failing_calls {kOpSetFeature, {2}}, calls 0 and 1 pass, call 2 fails and call 3 passes again.
bool Fails(sim::HidInterface& hid, unsigned op) {
  const int ordinal = hid.calls_made[op]++;
  auto it = hid.failing_calls.find(op);
  const bool by_ordinal = it != hid.failing_calls.end() && it->second.count(ordinal) != 0;
  if ((hid.failing & op) == 0 && !by_ordinal) return false;
  // Failures from the mask and from an ordinal both report ERROR_GEN_FAILURE.
  last_error = ERROR_GEN_FAILURE;
  return true;
}

// True when a semaphore named "ex_sim" exists and has no free count. HidD_SetFeature logs this as
// num[1]; it does not say which thread holds the count.
bool KeyLockHeld() {
  auto it = M().semaphores.find("ex_sim");
  return it != M().semaphores.end() && it->second.count == 0;
}

// Forwards the report to the callback set by SetFeatureTrace: `sent` is true for HidD_SetFeature
// and false for HidD_GetFeature.
void Trace(bool sent, const void* report, ULONG length) {
  if (M().trace != nullptr)
    M().trace(sent, static_cast<const unsigned char*>(report), length, M().trace_context);
}

// Copies `length` bytes, so `p` must point at least that far.
std::vector<std::uint8_t> Bytes(const void* p, ULONG length) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return std::vector<std::uint8_t>(b, b + length);
}

}  // namespace

namespace sim {

// Clears everything a test can set, but not last_ticket, next_id, or the calling thread's
// last_error.
void Reset() {
  Machine& m = M();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.interfaces.clear();
  m.objects.clear();
  m.preparsed.clear();
  m.registry_keys.clear();
  m.semaphores.clear();
  m.subkeys.clear();
  m.registry_location = true;
  m.set_unobtainable = false;
  m.failing_members.clear();
  m.failing_details.clear();
  m.understated_details.clear();
  m.clean_boot = false;
  m.semaphore_create_fails = false;
  m.calls.clear();
  m.boxes.clear();
  m.fault_points = 0;
  m.fail_at = 0;
  m.fail_error = 0;
  m.failed_point = nullptr;
  m.fail_fn.clear();
  m.fail_nth = 0;
  m.fn_calls = 0;
  m.waits_must_not_block = false;
  m.blocked_waits = 0;
  m.trace = nullptr;
  m.trace_context = nullptr;
}

// The machine keeps its own copy; later edits to `hid` have no effect, so change a present
// interface through Interface(path) instead.
void AddInterface(const HidInterface& hid) {
  std::lock_guard<std::mutex> lock(M().mutex);
  M().interfaces.push_back(std::make_shared<HidInterface>(hid));
}

// Only the path, ids, length and model are set here. Everything else keeps its default, such as
// version 0x0100 and no failures.
void AddKey(const std::string& path, KeyModel* key, std::uint16_t feature_length) {
  HidInterface hid;
  hid.path = path;
  hid.vendor = 0x3689;
  hid.product = 0x8762;
  hid.feature_length = feature_length;
  hid.key = key;
  AddInterface(hid);
}

// Exact-case match, unlike CreateFileA. The first match is returned. Open handles and device info
// sets share the same object, so changes made through this pointer reach them too.
HidInterface* Interface(const std::string& path) {
  std::lock_guard<std::mutex> lock(M().mutex);
  for (auto& hid : M().interfaces)
    if (hid->path == path) return hid.get();
  return nullptr;
}

void SetInterfaceSetUnobtainable(bool unobtainable) {
  std::lock_guard<std::mutex> lock(M().mutex);
  M().set_unobtainable = unobtainable;
}

void FailEnumerationMember(DWORD member, DWORD error) {
  std::lock_guard<std::mutex> lock(M().mutex);
  M().failing_members[member] = error;
}

void FailDetailMember(DWORD member) {
  std::lock_guard<std::mutex> lock(M().mutex);
  M().failing_details.insert(member);
}

void UnderstateDetailSize(DWORD member) {
  std::lock_guard<std::mutex> lock(M().mutex);
  M().understated_details.insert(member);
}

void AddRegistrySubkey(const std::string& name) {
  std::lock_guard<std::mutex> lock(M().mutex);
  M().subkeys.push_back(name);
}

void SetRegistryLocationPresent(bool present) {
  std::lock_guard<std::mutex> lock(M().mutex);
  M().registry_location = present;
}

void SetCleanBoot(bool clean_boot) {
  std::lock_guard<std::mutex> lock(M().mutex);
  M().clean_boot = clean_boot;
}

void FailSemaphoreCreate(bool fail) {
  std::lock_guard<std::mutex> lock(M().mutex);
  M().semaphore_create_fails = fail;
}

// Pending grants are not included: a unit handed straight to a waiter never shows up here.
int SemaphoreCount(const std::string& name) {
  std::lock_guard<std::mutex> lock(M().mutex);
  auto it = M().semaphores.find(name);
  return it == M().semaphores.end() ? -1 : it->second.count;
}

int SemaphoreWaiters(const std::string& name) {
  std::lock_guard<std::mutex> lock(M().mutex);
  auto it = M().semaphores.find(name);
  return it == M().semaphores.end() ? 0 : static_cast<int>(it->second.waiters.size());
}

// Also clears fail_fn, so FailNthCall mode stops.
void FailFaultPoint(long k, DWORD error) {
  std::lock_guard<std::mutex> lock(M().mutex);
  M().fault_points = 0;
  M().fail_at = k;
  M().fail_error = error;
  M().failed_point = nullptr;
  M().fail_fn.clear();
}

// Positional mode is switched off. A `nth` of 0 never fails, because fn_calls reaches 1 on the
// first call.
void FailNthCall(const std::string& fn, int nth, DWORD error) {
  std::lock_guard<std::mutex> lock(M().mutex);
  M().fault_points = 0;
  M().fail_at = 0;
  M().fail_error = error;
  M().failed_point = nullptr;
  M().fail_fn = fn;
  M().fail_nth = nth;
  M().fn_calls = 0;
}

long FaultPoints() {
  std::lock_guard<std::mutex> lock(M().mutex);
  return M().fault_points;
}

// Empty until the chosen point has fired.
std::string FailedFaultPoint() {
  std::lock_guard<std::mutex> lock(M().mutex);
  return M().failed_point == nullptr ? std::string() : std::string(M().failed_point);
}

bool FaultPoint(const char* what) {
  std::lock_guard<std::mutex> lock(M().mutex);
  return CountFaultPoint(what);
}

void SetWaitsMustNotBlock(bool must_not_block) {
  std::lock_guard<std::mutex> lock(M().mutex);
  M().waits_must_not_block = must_not_block;
}

int BlockedWaits() {
  std::lock_guard<std::mutex> lock(M().mutex);
  return M().blocked_waits;
}

// Returns a copy, so the test can inspect it without holding the mutex.
std::vector<Call> Calls() {
  std::lock_guard<std::mutex> lock(M().mutex);
  return M().calls;
}

void ClearCalls() {
  std::lock_guard<std::mutex> lock(M().mutex);
  M().calls.clear();
}

std::vector<Box> Boxes() {
  std::lock_guard<std::mutex> lock(M().mutex);
  return M().boxes;
}

// One semaphore name opened twice counts as two semaphore handles. Preparsed data and registry
// keys are counted from their own containers.
LiveCounts Live() {
  std::lock_guard<std::mutex> lock(M().mutex);
  LiveCounts counts{};
  for (const auto& [id, object] : M().objects) {
    if (object.kind == Kind::kDevice) ++counts.handles;
    if (object.kind == Kind::kSemaphore) ++counts.semaphore_handles;
    if (object.kind == Kind::kDeviceInfoSet) ++counts.device_info_sets;
  }
  counts.preparsed = static_cast<int>(M().preparsed.size());
  counts.registry_keys = static_cast<int>(M().registry_keys.size());
  return counts;
}

}  // namespace sim

// Reset clears this callback too.
void SetFeatureTrace(FeatureTraceFn fn, void* context) {
  std::lock_guard<std::mutex> lock(M().mutex);
  M().trace = fn;
  M().trace_context = context;
}

extern "C" {

// Reads the calling thread's own value, so no lock is needed.
DWORD WINAPI GetLastError(void) { return last_error; }

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Log("CreateFileA", lpFileName,
      {dwDesiredAccess, dwShareMode, dwCreationDisposition, dwFlagsAndAttributes});
  // The fault check comes before the lookup, so an injected fault fails the open even when the
  // device is present.
  if (Injected("CreateFileA", ERROR_FILE_NOT_FOUND)) return INVALID_HANDLE_VALUE;
  for (auto& hid : M().interfaces) {
    // The first interface whose path matches, ignoring case, is opened; the access, sharing and
    // flag arguments are only logged.
    if (!SameText(hid->path, lpFileName)) continue;
    if (Fails(*hid, sim::kOpOpen)) return INVALID_HANDLE_VALUE;
    const std::uintptr_t id = NewId();
    // Each open gets its own handle, and all of them share the interface.
    M().objects[id] = Object{Kind::kDevice, hid, {}, {}};
    return reinterpret_cast<HANDLE>(id);
  }
  last_error = ERROR_FILE_NOT_FOUND;
  return INVALID_HANDLE_VALUE;
}

// Device info sets are refused here; only SetupDiDestroyDeviceInfoList releases them.
BOOL WINAPI CloseHandle(HANDLE hObject) {
  std::lock_guard<std::mutex> lock(M().mutex);
  auto it = M().objects.find(reinterpret_cast<std::uintptr_t>(hObject));
  if (it == M().objects.end() || it->second.kind == Kind::kDeviceInfoSet) {
    Log("CloseHandle", "?");
    // The fault point is counted on this path too, so point numbers do not depend on whether the
    // handle was valid. Whatever code was injected, the error ends up as ERROR_INVALID_HANDLE.
    Injected("CloseHandle", ERROR_INVALID_HANDLE);
    last_error = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  if (it->second.kind == Kind::kDevice) {
    Log("CloseHandle", it->second.device->path);
  } else {
    const std::string name = it->second.semaphore;
    Log("CloseHandle", name);
    auto sem = M().semaphores.find(name);
    // Closing the last handle for a name erases the semaphore; the next CreateSemaphoreA for that
    // name then gets a fresh count.
    if (--sem->second.handles == 0) M().semaphores.erase(sem);
  }
  M().objects.erase(it);
  // A release made to fail has released all the same (see sim.h).
  return Injected("CloseHandle", ERROR_INVALID_HANDLE) ? FALSE : TRUE;
}

// Not a fault point, so it never shifts the count.
void WINAPI HidD_GetHidGuid(LPGUID HidGuid) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Log("HidD_GetHidGuid", "");
  *HidGuid = kHidGuid;
}

// Each call hands out a new id, even for the same handle, and each one must be freed on its own.
BOOLEAN WINAPI HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Log("HidD_GetPreparsedData", PathOf(HidDeviceObject));
  if (Injected("HidD_GetPreparsedData", ERROR_GEN_FAILURE)) return FALSE;
  auto hid = Device(HidDeviceObject);
  if (hid == nullptr || Fails(*hid, sim::kOpPreparsed)) return FALSE;
  const std::uintptr_t id = NewId();
  M().preparsed[id] = hid;
  *PreparsedData = reinterpret_cast<PHIDP_PREPARSED_DATA>(id);
  return TRUE;
}

// The entry is erased before the fault check, so an injected failure still frees it.
BOOLEAN WINAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData) {
  std::lock_guard<std::mutex> lock(M().mutex);
  auto it = M().preparsed.find(reinterpret_cast<std::uintptr_t>(PreparsedData));
  Log("HidD_FreePreparsedData", it == M().preparsed.end() ? "?" : it->second->path);
  const bool found = it != M().preparsed.end();
  if (found) M().preparsed.erase(it);
  if (Injected("HidD_FreePreparsedData", ERROR_INVALID_PARAMETER)) return FALSE;
  return found ? TRUE : FALSE;
}

BOOLEAN WINAPI HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Log("HidD_GetAttributes", PathOf(HidDeviceObject));
  if (Injected("HidD_GetAttributes", ERROR_GEN_FAILURE)) return FALSE;
  auto hid = Device(HidDeviceObject);
  if (hid == nullptr || Fails(*hid, sim::kOpAttributes)) return FALSE;
  Attributes->Size = sizeof(HIDD_ATTRIBUTES);
  Attributes->VendorID = hid->vendor;
  Attributes->ProductID = hid->product;
  Attributes->VersionNumber = hid->version;
  return TRUE;
}

NTSTATUS WINAPI HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities) {
  std::lock_guard<std::mutex> lock(M().mutex);
  auto it = M().preparsed.find(reinterpret_cast<std::uintptr_t>(PreparsedData));
  Log("HidP_GetCaps", it == M().preparsed.end() ? "?" : it->second->path);
  // HidP_ calls report by status alone; the thread's error code stays.
  const DWORD kept = last_error;
  if (Injected("HidP_GetCaps", kept)) {
    last_error = kept;
    return kHidpStatusInvalidPreparsedData;
  }
  if (it == M().preparsed.end() || Fails(*it->second, sim::kOpCaps))
    return kHidpStatusInvalidPreparsedData;
  // Zeroed first, so every field not set below reads 0.
  std::memset(Capabilities, 0, sizeof *Capabilities);
  Capabilities->UsagePage = 0xFF00;
  Capabilities->Usage = 0x0001;
  Capabilities->FeatureReportByteLength = it->second->feature_length;
  return HIDP_STATUS_SUCCESS;
}

// A device takes and gives feature reports of exactly its own length; the
// key answers from its model, any other device has no feature reports.
BOOLEAN WINAPI HidD_SetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer,
                               ULONG ReportBufferLength) {
  std::lock_guard<std::mutex> lock(M().mutex);
  // num[2] starts at 0 and becomes 1 only once the key has accepted the report.
  Log("HidD_SetFeature", PathOf(HidDeviceObject), {ReportBufferLength, KeyLockHeld() ? 1u : 0u, 0u},
      Bytes(ReportBuffer, ReportBufferLength));
  if (Injected("HidD_SetFeature", ERROR_GEN_FAILURE)) return FALSE;
  auto hid = Device(HidDeviceObject);
  if (hid == nullptr || Fails(*hid, sim::kOpSetFeature)) return FALSE;
  // A device without a key, a length other than feature_length, or a request the model refuses all
  // give ERROR_INVALID_PARAMETER. For example, a 64-byte buffer sent to a 65-byte interface fails
  // this way.
  if (hid->key == nullptr || ReportBufferLength != hid->feature_length ||
      !KeyModelRequest(hid->key, static_cast<std::uint8_t*>(ReportBuffer), ReportBufferLength)) {
    last_error = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  // The mutex is held throughout, so the last log entry is this call's.
  M().calls.back().num[2] = 1;
  // Only reports the key accepted reach the trace.
  Trace(true, ReportBuffer, ReportBufferLength);
  return TRUE;
}

BOOLEAN WINAPI HidD_GetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer,
                               ULONG ReportBufferLength) {
  // The entry is logged at the end, so the log holds the buffer as the device filled it.
  std::lock_guard<std::mutex> lock(M().mutex);
  const std::string path = PathOf(HidDeviceObject);
  DWORD error = 0;
  // CountFaultPoint is used instead of Injected because the entry is not logged yet; this branch
  // logs it and marks it itself.
  if (CountFaultPoint("HidD_GetFeature")) {
    error = M().fail_error != 0 ? M().fail_error : ERROR_GEN_FAILURE;
    Log("HidD_GetFeature", path, {ReportBufferLength, 0u}, Bytes(ReportBuffer, ReportBufferLength));
    M().calls.back().injected = true;
    last_error = error;
    return FALSE;
  }
  auto hid = Device(HidDeviceObject);
  // A failure from the interface's own settings leaves ERROR_GEN_FAILURE from Fails, which the
  // line after the answer checks does not overwrite.
  const bool injected = hid != nullptr && Fails(*hid, sim::kOpGetFeature);
  // KeyModelAnswer runs before any scripted or override bytes replace the buffer, so the model
  // still acts on every request.
  bool ok = hid != nullptr && !injected && hid->key != nullptr &&
            ReportBufferLength == hid->feature_length &&
            KeyModelAnswer(hid->key, static_cast<std::uint8_t*>(ReportBuffer), ReportBufferLength);
  // Scripted answers take precedence over answer_override, and each one is used only once.
  if (ok && !hid->scripted_answers.empty()) {
    // The next scripted answer, cut or zero-padded to the report's length.
    const std::vector<std::uint8_t> answer = hid->scripted_answers.front();
    hid->scripted_answers.erase(hid->scripted_answers.begin());
    std::memset(ReportBuffer, 0, ReportBufferLength);
    // An empty scripted answer yields an all-zero report.
    if (!answer.empty())
      std::memcpy(ReportBuffer, answer.data(), std::min<std::size_t>(ReportBufferLength, answer.size()));
  } else if (ok && !hid->answer_override.empty()) {
    std::memset(ReportBuffer, 0, ReportBufferLength);
    std::memcpy(ReportBuffer, hid->answer_override.data(),
                std::min<std::size_t>(ReportBufferLength, hid->answer_override.size()));
  }
  // Other failures on a real device, such as no key, a wrong length or the model refusing, report
  // ERROR_INVALID_PARAMETER.
  if (hid != nullptr && !ok && !injected) last_error = ERROR_INVALID_PARAMETER;
  // Logged after the fact so that the log shows what the device returned.
  Log("HidD_GetFeature", path, {ReportBufferLength, ok ? 1u : 0u},
      Bytes(ReportBuffer, ReportBufferLength));
  // Only successful reads are traced.
  if (ok) Trace(false, ReportBuffer, ReportBufferLength);
  return ok ? TRUE : FALSE;
}

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent,
                                     DWORD Flags) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Log("SetupDiGetClassDevsA", Enumerator == nullptr ? "" : Enumerator,
      {Flags, hwndParent == nullptr ? 0u : 1u});
  if (Injected("SetupDiGetClassDevsA", ERROR_NOT_ENOUGH_MEMORY)) return INVALID_HANDLE_VALUE;
  // The whole GUID is compared byte by byte.
  const bool hid_class = ClassGuid != nullptr && std::memcmp(ClassGuid, &kHidGuid, sizeof kHidGuid) == 0;
  if (M().set_unobtainable || !hid_class) {
    last_error = ERROR_INVALID_PARAMETER;
    return INVALID_HANDLE_VALUE;
  }
  const std::uintptr_t id = NewId();
  // Snapshot of the interfaces present now; see Object::members.
  M().objects[id] = Object{Kind::kDeviceInfoSet, nullptr, {}, M().interfaces};
  return reinterpret_cast<HDEVINFO>(id);
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA,
                                        const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
  std::lock_guard<std::mutex> lock(M().mutex);
  // cbSize is read before any check, so DeviceInterfaceData must not be null.
  Log("SetupDiEnumDeviceInterfaces", "", {MemberIndex, DeviceInterfaceData->cbSize});
  if (Injected("SetupDiEnumDeviceInterfaces", ERROR_GEN_FAILURE)) return FALSE;
  Object* set = Find(DeviceInfoSet, Kind::kDeviceInfoSet);
  if (set == nullptr) {
    last_error = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  if (DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    last_error = kErrorInvalidUserBuffer;
    return FALSE;
  }
  // Checked before the range, so it can also fail an index past the end, for example to report
  // another error where ERROR_NO_MORE_ITEMS would come.
  auto failing = M().failing_members.find(MemberIndex);
  if (failing != M().failing_members.end()) {
    last_error = failing->second;
    return FALSE;
  }
  // Index members.size() gives ERROR_NO_MORE_ITEMS, the usual end of an enumeration loop.
  if (MemberIndex >= set->members.size()) {
    last_error = ERROR_NO_MORE_ITEMS;
    return FALSE;
  }
  DeviceInterfaceData->InterfaceClassGuid = *InterfaceClassGuid;
  DeviceInterfaceData->Flags = 1;
  // Reserved carries the member index to the detail call, which reads it back from the same
  // structure.
  DeviceInterfaceData->Reserved = MemberIndex;
  return TRUE;
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(
    HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
    PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
    DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize, PSP_DEVINFO_DATA) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Object* set = Find(DeviceInfoSet, Kind::kDeviceInfoSet);
  // The index is read before the set is checked, so it is only used after the range check below.
  const DWORD member = static_cast<DWORD>(DeviceInterfaceData->Reserved);
  Log("SetupDiGetDeviceInterfaceDetailA", "",
      {member, DeviceInterfaceDetailData == nullptr ? 0u : 1u, DeviceInterfaceDetailDataSize});
  if (Injected("SetupDiGetDeviceInterfaceDetailA", ERROR_GEN_FAILURE)) return FALSE;
  if (set == nullptr || member >= set->members.size()) {
    last_error = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  const std::string& path = set->members[member]->path;
  // The offset of DevicePath plus the path plus its NUL; a 40-character path needs the offset plus
  // 41.
  const DWORD required =
      static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
  // Written before any later check fails, as the size query relies on; an understated member gets
  // 0 instead.
  if (RequiredSize != nullptr)
    *RequiredSize = M().understated_details.count(member) != 0 ? 0 : required;
  // A null buffer is the size query: it ends here with ERROR_INSUFFICIENT_BUFFER, the result
  // callers expect from that first call.
  if (DeviceInterfaceDetailData == nullptr) {
    last_error = ERROR_INSUFFICIENT_BUFFER;
    return FALSE;
  }
  // cbSize must be the fixed structure size, not the size of the buffer offered.
  if (DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
    last_error = kErrorInvalidUserBuffer;
    return FALSE;
  }
  // A caller that trusted an understated size of 0 and allocated too little fails here.
  if (DeviceInterfaceDetailDataSize < required) {
    last_error = ERROR_INSUFFICIENT_BUFFER;
    return FALSE;
  }
  // The failure comes only after the size query and all checks pass, as FailDetailMember
  // describes.
  if (M().failing_details.count(member) != 0) {
    last_error = ERROR_GEN_FAILURE;
    return FALSE;
  }
  std::memcpy(DeviceInterfaceDetailData->DevicePath, path.c_str(), path.size() + 1);
  return TRUE;
}

// The set is erased before the fault check, so an injected failure still releases it.
BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Log("SetupDiDestroyDeviceInfoList", "");
  auto it = M().objects.find(reinterpret_cast<std::uintptr_t>(DeviceInfoSet));
  const bool found = it != M().objects.end() && it->second.kind == Kind::kDeviceInfoSet;
  if (found) M().objects.erase(it);
  if (Injected("SetupDiDestroyDeviceInfoList", ERROR_INVALID_HANDLE)) return FALSE;
  if (!found) {
    last_error = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  return TRUE;
}

LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                          PHKEY phkResult) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Log("RegOpenKeyExA", lpSubKey,
      {static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(hKey)), ulOptions,
       samDesired});
  // Registry functions return their error; the thread's code stays.
  const DWORD kept = last_error;
  DWORD error = 0;
  if (Injected("RegOpenKeyExA", ERROR_ACCESS_DENIED, &error)) {
    last_error = kept;
    return static_cast<LONG>(error);
  }
  // Other roots or subkeys report ERROR_FILE_NOT_FOUND through the return value and leave
  // last_error alone.
  if (hKey != HKEY_LOCAL_MACHINE || !M().registry_location ||
      !SameText(lpSubKey, kHidClassLocation))
    return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  const std::uintptr_t id = NewId();
  M().registry_keys.insert(id);
  *phkResult = reinterpret_cast<HKEY>(id);
  return ERROR_SUCCESS;
}

LONG WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD,
                          LPSTR lpClass, LPDWORD, PFILETIME lpftLastWriteTime) {
  std::lock_guard<std::mutex> lock(M().mutex);
  // *lpcchName is read for the log, so it must not be null.
  Log("RegEnumKeyExA", "", {dwIndex, *lpcchName, lpClass == nullptr ? 0u : 1u});
  const DWORD kept = last_error;
  DWORD error = 0;
  if (Injected("RegEnumKeyExA", ERROR_MORE_DATA, &error)) {
    last_error = kept;
    return static_cast<LONG>(error);
  }
  if (M().registry_keys.count(reinterpret_cast<std::uintptr_t>(hKey)) == 0)
    return static_cast<LONG>(ERROR_INVALID_HANDLE);
  if (dwIndex >= M().subkeys.size()) return static_cast<LONG>(ERROR_NO_MORE_ITEMS);
  const std::string& name = M().subkeys[dwIndex];
  // The buffer size counts characters including the NUL. The name "0001" needs 5; on success 4 is
  // written back. On ERROR_MORE_DATA the size is left unchanged.
  if (name.size() + 1 > *lpcchName) return static_cast<LONG>(ERROR_MORE_DATA);
  std::memcpy(lpName, name.c_str(), name.size() + 1);
  *lpcchName = static_cast<DWORD>(name.size());
  // Every subkey reports a zero last-write time.
  if (lpftLastWriteTime != nullptr) *lpftLastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LONG WINAPI RegCloseKey(HKEY hKey) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Log("RegCloseKey", "");
  // The key is erased before the fault check, as with the other release calls.
  const bool found = M().registry_keys.erase(reinterpret_cast<std::uintptr_t>(hKey)) != 0;
  const DWORD kept = last_error;
  DWORD error = 0;
  if (Injected("RegCloseKey", ERROR_INVALID_HANDLE, &error)) {
    last_error = kept;
    return static_cast<LONG>(error);
  }
  return found ? ERROR_SUCCESS : static_cast<LONG>(ERROR_INVALID_HANDLE);
}

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount,
                               LONG lMaximumCount, LPCSTR lpName) {
  std::lock_guard<std::mutex> lock(M().mutex);
  const std::string name = lpName == nullptr ? "" : lpName;
  Log("CreateSemaphoreA", name,
      {static_cast<unsigned long long>(lInitialCount), static_cast<unsigned long long>(lMaximumCount),
       lpSemaphoreAttributes == nullptr ? 0u : 1u});
  // The fault check comes before semaphore_create_fails, so both report ERROR_ACCESS_DENIED but
  // only the injected one is marked in the log.
  if (Injected("CreateSemaphoreA", ERROR_ACCESS_DENIED)) return nullptr;
  if (M().semaphore_create_fails) {
    last_error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  auto it = M().semaphores.find(name);
  if (it == M().semaphores.end()) {
    // A new name starts with one handle; later creates of the same name ignore their initial and
    // maximum counts.
    M().semaphores[name] = Semaphore{lInitialCount, lMaximumCount, 1, {}, {}};
    // Cleared on a fresh create, so a caller can tell it apart from ERROR_ALREADY_EXISTS.
    last_error = 0;
  } else {
    ++it->second.handles;
    last_error = ERROR_ALREADY_EXISTS;
  }
  const std::uintptr_t id = NewId();
  M().objects[id] = Object{Kind::kSemaphore, nullptr, name, {}};
  return reinterpret_cast<HANDLE>(id);
}

// Only semaphore handles can be waited on; any other handle fails with ERROR_INVALID_HANDLE.
DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  std::unique_lock<std::mutex> lock(M().mutex);
  Object* object = Find(hHandle, Kind::kSemaphore);
  Log("WaitForSingleObject", object == nullptr ? "?" : object->semaphore, {dwMilliseconds});
  if (Injected("WaitForSingleObject", ERROR_INVALID_HANDLE)) return WAIT_FAILED;
  if (object == nullptr) {
    last_error = ERROR_INVALID_HANDLE;
    return WAIT_FAILED;
  }
  const std::string name = object->semaphore;
  Semaphore& sem = M().semaphores[name];
  // A count is taken at once only when nobody is queued, so a newcomer never overtakes a waiter.
  if (sem.count > 0 && sem.waiters.empty()) {
    --sem.count;
    // The fast path takes no ticket. A 0 ms timeout with no free count falls through to wait_for,
    // which times out immediately.
    return WAIT_OBJECT_0;
  }
  // Only INFINITE waits are refused; a finite wait still queues and may time out.
  if (dwMilliseconds == INFINITE && M().waits_must_not_block) {
    ++M().blocked_waits;
    last_error = kErrorPossibleDeadlock;
    return WAIT_FAILED;
  }
  // Tickets only grow, so two waiters never share one.
  const unsigned long ticket = ++M().last_ticket;
  sem.waiters.push_back(ticket);
  // The map's elements stay where they are; Reset is not called during a wait.
  auto granted = [&] { return sem.granted.count(ticket) != 0; };
  if (dwMilliseconds == INFINITE) {
    // Waiting releases the mutex; a spurious wakeup re-checks the predicate and waits again.
    M().semaphore_changed.wait(lock, granted);
  } else if (!M().semaphore_changed.wait_for(lock, std::chrono::milliseconds(dwMilliseconds),
                                             granted)) {
    // wait_for returns the predicate's final value, so false means no release granted this ticket
    // and it is still queued. Removing it stops a later release from granting a thread that has
    // already left.
    sem.waiters.erase(std::find(sem.waiters.begin(), sem.waiters.end(), ticket));
    return WAIT_TIMEOUT;
  }
  // Dropping the ticket keeps `granted` empty once all woken threads have returned.
  sem.granted.erase(ticket);
  return WAIT_OBJECT_0;
}

BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Object* object = Find(hSemaphore, Kind::kSemaphore);
  Log("ReleaseSemaphore", object == nullptr ? "?" : object->semaphore,
      {static_cast<unsigned long long>(lReleaseCount)});
  // An injected fault leaves the count and the queue unchanged.
  if (Injected("ReleaseSemaphore", kErrorTooManyPosts)) return FALSE;
  if (object == nullptr) {
    last_error = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  Semaphore& sem = M().semaphores[object->semaphore];
  // Only the free count is checked. With count 0 and maximum 1, a release of 2 fails even while
  // two threads wait.
  if (lReleaseCount <= 0 || sem.count + lReleaseCount > sem.maximum) {
    last_error = kErrorTooManyPosts;
    return FALSE;
  }
  // The reported previous count leaves out units already handed to waiters.
  if (lpPreviousCount != nullptr) *lpPreviousCount = sem.count;
  // Units go to the oldest waiters first; a release of 2 with one waiter grants it and raises the
  // count by 1.
  for (LONG k = 0; k < lReleaseCount; ++k) {
    if (sem.waiters.empty()) {
      ++sem.count;
    } else {
      sem.granted.insert(sem.waiters.front());
      sem.waiters.pop_front();
    }
  }
  // Every waiter wakes, but only those whose ticket was granted return; the rest wait again.
  M().semaphore_changed.notify_all();
  return TRUE;
}

// No box is shown: the call is recorded in `boxes` and always answers IDOK.
int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Log("MessageBoxA", lpText == nullptr ? "" : lpText, {uType});
  // On a fault the box is logged as a call but not recorded in `boxes`.
  if (Injected("MessageBoxA", ERROR_NOT_ENOUGH_MEMORY)) return 0;
  M().boxes.push_back(sim::Box{hWnd, lpText == nullptr ? "" : lpText,
                               lpCaption == nullptr ? "" : lpCaption, uType});
  return IDOK;
}

int WINAPI GetSystemMetrics(int nIndex) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Log("GetSystemMetrics", "", {static_cast<unsigned long long>(nIndex)});
  // GetSystemMetrics has no error code, so an injected fault must leave the thread's code as it
  // was.
  const DWORD kept = last_error;
  if (Injected("GetSystemMetrics", kept)) {
    last_error = kept;
    return 0;
  }
  // Only SM_CLEANBOOT gives a non-zero answer, 1 after SetCleanBoot(true); every other index gives
  // 0.
  return nIndex == SM_CLEANBOOT && M().clean_boot ? 1 : 0;
}

// Neither locked, logged nor a fault point, so it never shifts the fault count; a null string
// gives 0.
int WINAPI lstrlenA(LPCSTR lpString) {
  return lpString == nullptr ? 0 : static_cast<int>(std::strlen(lpString));
}

LPSTR WINAPI lstrcpyA(LPSTR lpString1, LPCSTR lpString2) {
  // memmove copies correctly even when the two strings overlap; the NUL is copied too.
  std::memmove(lpString1, lpString2, std::strlen(lpString2) + 1);
  return lpString1;
}

}  // extern "C"

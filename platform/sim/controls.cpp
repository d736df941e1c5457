// The test controls of the simulated machine (sim.h): what is attached, what
// fails, and what the library did.
#include <mutex>

#include "platform/sim/machine.h"
#include "platform/sim/sim.h"

using namespace sim_machine;

namespace sim {

// Returns the machine to its starting state between tests. `next_id` and `last_ticket` are left as
// they are, so handle values issued before a Reset are not handed out again. The registry location
// is present again, and no fault point is armed.
void Reset() {
  Machine& m = M();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.interfaces.clear();
  m.objects.clear();
  m.preparsed.clear();
  m.registry_keys.clear();
  m.semaphores.clear();
  m.lock_tallies.clear();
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
}

// The interface is copied into a shared object. A device info set takes its members from
// `interfaces` when SetupDiGetClassDevsA runs, so an interface added afterwards is absent from
// sets that already exist. Open handles and preparsed data share the interface and keep it alive.
void AddInterface(const HidInterface& hid) {
  std::lock_guard<std::mutex> lock(M().mutex);
  M().interfaces.push_back(std::make_shared<HidInterface>(hid));
}

// Attaches an interface that carries the key's vendor and product IDs and is answered by `key`.
// `feature_length` must equal the buffer length the library passes to HidD_SetFeature and
// HidD_GetFeature, or those calls fail with ERROR_INVALID_PARAMETER.
void AddKey(const std::string& path, KeyModel* key, std::uint16_t feature_length) {
  HidInterface hid;
  hid.path = path;
  hid.vendor = KEY_MODEL_VENDOR_ID;
  hid.product = KEY_MODEL_PRODUCT_ID;
  hid.feature_length = feature_length;
  hid.key = key;
  AddInterface(hid);
}

// Finds the first attached interface with exactly this path; case counts here, unlike in
// CreateFileA. The pointer stays usable while the machine or an open object still shares the
// interface. Reset drops the machine's share.
HidInterface* Interface(const std::string& path) {
  std::lock_guard<std::mutex> lock(M().mutex);
  for (auto& hid : M().interfaces)
    if (hid->path == path) return hid.get();
  return nullptr;
}

// While set, SetupDiGetClassDevsA fails with ERROR_INVALID_PARAMETER.
void SetInterfaceSetUnobtainable(bool unobtainable) {
  std::lock_guard<std::mutex> lock(M().mutex);
  M().set_unobtainable = unobtainable;
}

// That member index then fails enumeration with `error`. The check comes before the range check,
// so an index past the last member reports this error too, not ERROR_NO_MORE_ITEMS.
void FailEnumerationMember(DWORD member, DWORD error) {
  std::lock_guard<std::mutex> lock(M().mutex);
  M().failing_members[member] = error;
}

// The member's detail query then fails with ERROR_GEN_FAILURE, but only once the buffer checks
// have passed.
void FailDetailMember(DWORD member) {
  std::lock_guard<std::mutex> lock(M().mutex);
  M().failing_details.insert(member);
}

// The member's detail query then reports a required size of 0.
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

// -1 when no semaphore has that name, including after its last handle was closed.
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

bool SemaphoreHeldByThisThread(const std::string& name) {
  std::lock_guard<std::mutex> lock(M().mutex);
  auto it = M().semaphores.find(name);
  return it != M().semaphores.end() && it->second.holders.count(std::this_thread::get_id()) != 0;
}

// Copies the tallies as (taken, released) pairs. They are kept after the semaphore itself is gone.
std::map<std::string, std::pair<int, int>> SemaphoreTakesAndReleases() {
  std::lock_guard<std::mutex> lock(M().mutex);
  std::map<std::string, std::pair<int, int>> tallies;
  for (const auto& [name, tally] : M().lock_tallies) tallies[name] = {tally.taken, tally.released};
  return tallies;
}

// Restarts the count and arms the k-th fault point counted from now. With FailFaultPoint(3, 0),
// the third point reached fails with that function's own error code. Only that one fails, because
// the count then runs past `fail_at`. Nth-call mode is turned off.
void FailFaultPoint(long k, DWORD error) {
  std::lock_guard<std::mutex> lock(M().mutex);
  M().fault_points = 0;
  M().fail_at = k;
  M().fail_error = error;
  M().failed_point = nullptr;
  M().fail_fn.clear();
}

// Arms the nth call, counting from 1, of function `fn` from now on, and turns positional mode off.
// The counter keeps rising after the match, so exactly one call fails.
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

// Points reached since the last FailFaultPoint, FailNthCall or Reset. Running a scenario once with
// nothing armed shows how many points there are to try.
long FaultPoints() {
  std::lock_guard<std::mutex> lock(M().mutex);
  return M().fault_points;
}

// The name of the point that failed, or empty when none has failed since arming.
std::string FailedFaultPoint() {
  std::lock_guard<std::mutex> lock(M().mutex);
  return M().failed_point == nullptr ? std::string() : std::string(M().failed_point);
}

// Lets code outside the platform functions add a point to the same count and find out whether it
// is the one to fail.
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

// Returns a copy, so the test can read it while other threads keep logging.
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

// Counts every live object by kind, plus preparsed data and open registry keys. After the library
// has finished, a test can expect all of them to be zero.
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

// The simulated machine's state, shared by the files that implement its
// Windows services: the attached interfaces, the objects handed out, the
// registry, the named semaphores, what a test made fail, and the log of
// every call. One mutex guards all of it; every service takes it first.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/sim.h"

namespace sim_machine {

struct Semaphore {
  LONG count;
  LONG maximum;
  int handles;
  // Waiting threads in arrival order, and those a release has already
  // satisfied. Windows satisfies a waiter when the semaphore is released, so
  // the releaser cannot take the count straight back; it mostly picks the
  // longest waiter without promising it, and here it always does, so a test
  // can force an order.
  std::deque<unsigned long> waiters;
  std::set<unsigned long> granted;
  // One entry per count a thread has taken and not yet given back: the key
  // lock is held by a thread, not by whoever happens to hold the semaphore.
  std::multiset<std::thread::id> holders;
};

// Waits that took a count and releases that gave one back, per name; kept
// past the semaphore's last handle, until Reset.
struct LockTally {
  int taken = 0;
  int released = 0;
};

enum class Kind { kDevice, kSemaphore, kDeviceInfoSet };

struct Object {
  Kind kind;
  std::shared_ptr<sim::HidInterface> device;  // kDevice
  std::string semaphore;                      // kSemaphore
  std::vector<std::shared_ptr<sim::HidInterface>> members;  // kDeviceInfoSet
};

struct Machine {
  std::mutex mutex;
  std::condition_variable semaphore_changed;
  std::vector<std::shared_ptr<sim::HidInterface>> interfaces;
  std::map<std::uintptr_t, Object> objects;
  std::map<std::uintptr_t, std::shared_ptr<sim::HidInterface>> preparsed;
  std::set<std::uintptr_t> registry_keys;
  std::map<std::string, Semaphore> semaphores;
  std::map<std::string, LockTally> lock_tallies;
  std::vector<std::string> subkeys;
  bool registry_location = true;
  bool set_unobtainable = false;
  std::map<DWORD, DWORD> failing_members;
  std::set<DWORD> failing_details;
  std::set<DWORD> understated_details;
  bool clean_boot = false;
  bool semaphore_create_fails = false;
  std::vector<sim::Call> calls;
  std::vector<sim::Box> boxes;
  // Fault points: counted since the last FailFaultPoint; `fail_at` 0: none.
  long fault_points = 0;
  long fail_at = 0;
  DWORD fail_error = 0;
  const char* failed_point = nullptr;
  std::string fail_fn;  // FailNthCall: this function's call number fail_nth
  int fail_nth = 0;
  int fn_calls = 0;
  bool waits_must_not_block = false;
  int blocked_waits = 0;
  unsigned long last_ticket = 0;
  std::uintptr_t next_id = 0x1000;
};

Machine& M();

// The calling thread's GetLastError code (last_error.cpp).
extern thread_local DWORD last_error;

// The functions below expect the machine's mutex held.

void Log(const std::string& fn, const std::string& arg, std::vector<unsigned long long> num = {},
         std::vector<std::uint8_t> data = {});

// Counts one fault point; true when it is the one to fail.
bool CountFaultPoint(const char* what);

// A platform call's fault point: true when the call is to fail, with the
// error code it then reports (the injected one, or the function's own). The
// call is logged first, so the log marks it.
bool Injected(const char* fn, DWORD own_error, DWORD* error = nullptr);

// A fresh value for a handle, a key or preparsed data.
std::uintptr_t NewId();

// Windows compares paths and registry names without regard to case.
bool SameText(const std::string& a, const std::string& b);

// The live object behind a handle, when it is of that kind; else null.
Object* Find(HANDLE handle, Kind kind);

// Counts one call of operation `op` on the interface; true (GetLastError
// ERROR_GEN_FAILURE) when a test made that call fail.
bool Fails(sim::HidInterface& hid, unsigned op);

}  // namespace sim_machine

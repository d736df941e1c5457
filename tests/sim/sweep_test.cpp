// Every platform call and every heap allocation of SetWebAddr made to fail in
// turn. Each scenario runs once to count its fault points N, then N more
// times with point k failing, k = 1..N; every run must end cleanly:
//
//   - nothing left open: device handles, preparsed data, device info sets,
//     registry keys, semaphore handles, heap blocks;
//   - "ex_sim" back at count 1, and no wait that would have blocked forever;
//   - 1 with the success message and no box, or 0 with the write failure
//     message and exactly one error box;
//   - the path buffer as given, or (when it was empty) empty or the key's path;
//   - in the key's memory only what the requests the key took wrote, and
//     those only the record's own bytes at the record's addresses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "export/messages.h"
#include "keyurl.h"
#include "tests/support/heap_faults.h"
#include "tests/support/key_fixture.h"

namespace {

const std::string kUrl = "https://example.com/";  // 20 bytes
constexpr DWORD kErrorNoMoreItems = ERROR_NO_MORE_ITEMS;

// The key as the registry names it: four characters, then the hardware ID.
const std::string kRegistryName =
    "##?#HID#Vid_3689&Pid_8762#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
const std::string kRegistryPath = "\\\\?\\" + kRegistryName.substr(4);

struct Scenario {
  const char* name;
  int key_type;
  bool empty_path;
  std::function<void(KeyModel*)> machine;  // sets up the simulated machine
  std::string key_path;                    // what discovery writes
  int clean_result = 1;                    // SetWebAddr's result without faults
};

void KeyAlone(KeyModel* key) { sim::AddKey(kKeyPath, key); }

// A mouse, a device that does not open, one whose capabilities cannot be
// read, another vendor's device with the key's product ID, then the key.
void OthersBeforeTheKey(KeyModel* key) {
  sim::HidInterface mouse;
  mouse.path = "\\\\?\\hid#vid_045e&pid_0040#mouse";
  mouse.vendor = 0x045e;
  mouse.product = 0x0040;
  sim::AddInterface(mouse);
  sim::HidInterface locked = mouse;
  locked.path = "\\\\?\\hid#vid_3689&pid_8762#locked";
  locked.vendor = 0x3689;
  locked.product = 0x8762;
  locked.failing = sim::kOpOpen;
  sim::AddInterface(locked);
  sim::HidInterface broken = locked;
  broken.path = "\\\\?\\hid#vid_3689&pid_8762#nocaps";
  broken.failing = sim::kOpCaps;
  sim::AddInterface(broken);
  sim::HidInterface other = mouse;
  other.path = "\\\\?\\hid#vid_1234&pid_8762#other";
  other.vendor = 0x1234;
  other.product = 0x8762;
  sim::AddInterface(other);
  sim::AddKey(kKeyPath, key);
}

// The present interfaces cannot be listed: the registry names a device of
// another kind, a key that is gone, and the key.
void ThroughTheRegistry(KeyModel* key) {
  sim::SetInterfaceSetUnobtainable(true);
  sim::AddRegistrySubkey("##?#HID#Vid_045e&Pid_0040#mouse#{4d1e55b2-f16f-11cf-88cb-001111000030}");
  sim::AddRegistrySubkey("##?#HID#Vid_3689&Pid_8762#gone#{4d1e55b2-f16f-11cf-88cb-001111000030}");
  sim::AddRegistrySubkey(kRegistryName);
  sim::AddKey(kKeyPath, key);
}

// A key of another write password: the call fails, so the error box is one
// of the calls that fail in turn.
void RefusingKey(KeyModel* key) {
  KeyModelSetPassword(key, 0xDEADBEEF, 0x01234567);
  sim::AddKey(kKeyPath, key);
}

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = {
      {"type 0 key, given path", 0, false, KeyAlone, kKeyPath},
      {"type 3 key, given path", 3, false, KeyAlone, kKeyPath},
      {"type 0 key, empty path", 0, true, KeyAlone, kKeyPath},
      {"type 3 key, empty path", 3, true, KeyAlone, kKeyPath},
      {"others and unopenable devices before the key", 0, true, OthersBeforeTheKey, kKeyPath},
      {"type 3 key through the registry", 3, true, ThroughTheRegistry, kRegistryPath},
      {"key that refuses the password, empty path", 0, true, RefusingKey, kKeyPath, 0},
  };
  return scenarios;
}

// What the key's memory holds before each run: no byte of it is a byte of
// the record at the same address.
std::uint8_t Before(int address) { return static_cast<std::uint8_t>(0x80 | (address * 7)); }

std::vector<std::uint8_t> Record() {
  std::vector<std::uint8_t> record(330 + kUrl.size());
  std::memcpy(record.data() + 320, "Kelmor6A", 8);
  record[328] = 1;
  record[329] = static_cast<std::uint8_t>(kUrl.size());
  std::memcpy(record.data() + 330, kUrl.data(), kUrl.size());
  return record;
}

struct Write {
  int address;
  std::vector<std::uint8_t> bytes;
};

// The write a request makes in a key of this password, read the way the key
// protocol lays requests out; false for a request that writes nothing (the type query,
// another password) or that is malformed.
bool WriteIn(const std::vector<std::uint8_t>& r, const std::uint8_t* password, Write* write) {
  if (r.size() < 13 || r[0] != 2) return false;
  if (std::memcmp(r.data() + 5, password, 8) != 0) return false;
  if (r[1] == 0x11) {
    write->address = (r[2] == 0x60 ? 256 : 0) + r[3];
    write->bytes = {r[4]};
    return r[2] == 0x40 || r[2] == 0x60;
  }
  if (r[1] == 0x13) {
    const int n = r[4];
    if (n > 8 || r.size() < 13u + n) return false;
    write->address = (r[2] / 2) * 256 + r[3];
    write->bytes.assign(r.begin() + 13, r.begin() + 13 + n);
    return true;
  }
  return false;
}

struct Outcome {
  long points = 0;           // fault points the run reached
  std::string failed;        // the point made to fail
  int result = -1;
};

class Sweep {
 public:
  explicit Sweep(const Scenario& s) : s_(s) {}

  // One run of SetWebAddr with point k failing (0: none), checked.
  Outcome Run(long k, DWORD error = 0) {
    const std::string where = std::string(s_.name) + ", fault point " + std::to_string(k) +
                              (error != 0 ? " with error " + std::to_string(error) : "");
    sim::Reset();
    key_ = KeyModel{};
    key_.type = static_cast<std::uint8_t>(s_.key_type);
    for (int a = 0; a < 2048; ++a) key_.memory[a] = Before(a);
    s_.machine(&key_);
    sim::SetWaitsMustNotBlock(true);
    // Another program's handle keeps "ex_sim" alive, so its count can be
    // read after the call.
    HANDLE other = CreateSemaphoreA(nullptr, 1, 1, "ex_sim");
    EXPECT_NE(other, nullptr);

    char path[260] = {};
    if (!s_.empty_path) std::strcpy(path, kKeyPath);
    char message[64];
    std::memset(message, 0x55, sizeof message);

    sim::FailFaultPoint(k, error);
    heap_faults::SetFaultPoint(sim::FaultPoint);
    heap_faults::Start();
    const int result = SetWebAddr(kUrl.c_str(), path, message);
    const int blocks_left = heap_faults::Stop();
    Outcome outcome;
    outcome.points = sim::FaultPoints();
    outcome.failed = sim::FailedFaultPoint();
    outcome.result = result;
    sim::FailFaultPoint(0);

    SCOPED_TRACE(where + " (" + outcome.failed + ")");
    EXPECT_EQ(blocks_left, 0) << "heap blocks not freed";
    ExpectNothingOpen(1);  // the test holds one handle of ex_sim
    EXPECT_EQ(sim::SemaphoreCount("ex_sim"), 1) << "ex_sim not back at count 1";
    EXPECT_EQ(sim::BlockedWaits(), 0) << "a wait for ex_sim would never have ended";

    int boxes = 0;
    for (const sim::Call& call : sim::Calls()) {
      if (call.fn == "MessageBoxA") ++boxes;
      if (call.fn == "HidD_SetFeature") {
        EXPECT_EQ(call.num[1], 1u) << "request without the lock";
      }
    }
    if (result == 1) {
      EXPECT_STREQ(message, kSuccessMessage);
      EXPECT_EQ(boxes, 0);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_STREQ(message, kWriteFailureMessage);
      EXPECT_EQ(boxes, 1) << "error boxes";
    }

    if (s_.empty_path) {
      EXPECT_TRUE(path[0] == '\0' || path == s_.key_path) << "path buffer: " << path;
      if (result == 1) {
        EXPECT_EQ(std::string(path), s_.key_path);
      }
    } else {
      EXPECT_STREQ(path, kKeyPath);
    }
    CheckMemory(result);
    CloseHandle(other);
    return outcome;
  }

 private:
  void CheckMemory(int result) {
    // Replay the requests the key took, by this test's own reading of them.
    std::uint8_t expected[2048];
    for (int a = 0; a < 2048; ++a) expected[a] = Before(a);
    const std::vector<std::uint8_t> record = Record();
    for (const sim::Call& call : sim::Calls()) {
      if (call.fn != "HidD_SetFeature" || call.num[2] != 1) continue;
      Write write;
      if (!WriteIn(call.data, key_.password, &write)) continue;
      for (std::size_t i = 0; i < write.bytes.size(); ++i) {
        const std::size_t a = static_cast<std::size_t>(write.address) + i;
        ASSERT_LT(a, record.size()) << "a write beyond the record, at " << a;
        ASSERT_GE(a, 320u) << "a write before the record, at " << a;
        EXPECT_EQ(write.bytes[i], record[a]) << "a byte that is not the record's, at " << a;
        expected[a] = write.bytes[i];
      }
    }
    for (int a = 0; a < 2048; ++a)
      ASSERT_EQ(key_.memory[a], expected[a]) << "key memory at " << a;
    if (result == 1) {
      for (std::size_t a = 320; a < record.size(); ++a)
        ASSERT_EQ(key_.memory[a], record[a]) << "stored record at " << a;
    }
  }

  const Scenario& s_;
  KeyModel key_;
};

TEST(FaultSweep, EveryPlatformCallAndAllocationOfSetWebAddrFailsInTurn) {
  long total = 0;
  for (const Scenario& s : Scenarios()) {
    Sweep sweep(s);
    const Outcome clean = sweep.Run(0);
    ASSERT_EQ(clean.result, s.clean_result) << s.name << ": the run without failure";
    const long n = clean.points;
    std::map<std::string, int> by_function;
    long covered = 0;
    for (long k = 1; k <= n; ++k) {
      const Outcome outcome = sweep.Run(k);
      ASSERT_FALSE(outcome.failed.empty()) << s.name << ": fault point " << k << " not reached";
      ++by_function[outcome.failed];
      ++covered;
      // The end of the list is reported by the same failure, with its own
      // code: the search ends there.
      if (outcome.failed == "SetupDiEnumDeviceInterfaces") {
        sweep.Run(k, kErrorNoMoreItems);
        ++covered;
      }
      if (::testing::Test::HasFatalFailure()) return;
    }
    int allocations = 0;
    for (const char* heap : {"malloc", "calloc", "realloc"}) allocations += by_function[heap];
    std::string functions;
    for (const auto& [fn, count] : by_function)
      if (count > 0) functions += " " + fn + ":" + std::to_string(count);
    std::printf("sweep: %s: %ld fault points (%ld platform calls, %d allocations), %ld failing runs;%s\n",
                s.name, n, n - allocations, allocations, covered, functions.c_str());
    total += covered;
  }
  std::printf("sweep: %ld failure points covered in %zu scenarios\n", total, Scenarios().size());
  ::testing::Test::RecordProperty("failure_points_covered", static_cast<int>(total));
}

}  // namespace

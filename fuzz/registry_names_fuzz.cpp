// Discovery through the registry, with subkey names of any bytes and length:
// the path it writes always fits the host's 260-byte buffer, names the key
// when it says it found one, and nothing is left open.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_input.h"
#include "key/discovery.h"
#include "keymodel/key_model.h"
#include "platform/sim/sim.h"

namespace {

// The device whose registry name is "##?#HID#Vid_3689&Pid_8762#fuzzkey".
constexpr const char* kKeyPath = "\\\\?\\HID#Vid_3689&Pid_8762#fuzzkey";

bool SameText(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    const int ca = *a >= 'A' && *a <= 'Z' ? *a + 32 : *a;
    const int cb = *b >= 'A' && *b <= 'Z' ? *b + 32 : *b;
    if (ca != cb) return false;
  }
  return *a == *b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const int index = in.Byte() % 4;
  static KeyModel key;
  sim::Reset();
  sim::SetInterfaceSetUnobtainable(true);
  sim::AddKey(kKeyPath, &key);
  // Names with a two-byte length, so that they can exceed the 260 and 200
  // characters offered.
  int names = 0;
  while (!in.empty() && names < 64) {
    sim::AddRegistrySubkey(in.Text(true));
    ++names;
  }
  // Exactly the host's buffer, on the heap: a byte written past it is seen.
  char* path = static_cast<char*>(std::malloc(260));
  std::memset(path, 0x55, 260);
  path[0] = '\0';
  const int found = FindKey(path, index);
  FUZZ_CHECK(found == 0 || found == 1);
  FUZZ_CHECK(std::memchr(path, '\0', 260) != nullptr);
  if (found == 1) {
    FUZZ_CHECK(SameText(path, kKeyPath));
  } else {
    FUZZ_CHECK(path[0] == '\0');
  }
  std::free(path);
  const sim::LiveCounts live = sim::Live();
  FUZZ_CHECK(live.handles == 0 && live.preparsed == 0 && live.registry_keys == 0);
  return 0;
}

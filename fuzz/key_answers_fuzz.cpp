// SetWebAddr on the simulated machine with a key whose feature reports have
// any length and whose answers are any bytes. Whatever the key says, the call
// ends with 1 or 0 and its message, leaves nothing open, gives the lock back,
// and writes nothing but the record's own bytes.
#include <cstring>
#include <string>

#include "export/messages.h"
#include "fuzz/fuzz_input.h"
#include "keymodel/key_model.h"
#include "keyurl.h"
#include "platform/sim/sim.h"

namespace {

constexpr const char* kKeyPath = "\\\\?\\hid#vid_3689&pid_8762#fuzz";

std::uint8_t Before(int address) { return static_cast<std::uint8_t>(0x80 | (address * 7)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::uint8_t flags = in.Byte();
  const std::uint16_t word = in.Word();
  // Mostly lengths around the key's 21; the whole 16-bit range now and then.
  const std::uint16_t feature_length = (flags & 0xC0) == 0xC0 ? word : word % 48;
  const std::size_t url_length = in.Byte() % 200;
  std::string url;
  for (std::size_t i = 0; i < url_length; ++i) url += static_cast<char>('a' + i % 26);

  static KeyModel key;
  key = KeyModel{};
  key.type = (flags & 1) != 0 ? 3 : in.Byte();
  for (int a = 0; a < 2048; ++a) key.memory[a] = Before(a);

  sim::Reset();
  sim::HidInterface hid;
  hid.path = kKeyPath;
  hid.vendor = 0x3689;
  hid.product = 0x8762;
  hid.feature_length = feature_length;
  hid.key = &key;
  while (!in.empty()) hid.scripted_answers.push_back(in.Piece());
  sim::AddInterface(hid);
  sim::SetWaitsMustNotBlock(true);
  HANDLE other = CreateSemaphoreA(nullptr, 1, 1, "ex_sim");

  char path[260] = {};
  if ((flags & 2) == 0) std::strcpy(path, kKeyPath);
  char message[64];
  const int result = SetWebAddr(url.c_str(), path, message);

  FUZZ_CHECK(result == 0 || result == 1);
  FUZZ_CHECK(std::strcmp(message, result == 1 ? kSuccessMessage : kWriteFailureMessage) == 0);
  FUZZ_CHECK(sim::Boxes().size() == (result == 1 ? 0u : 1u));
  FUZZ_CHECK(path[0] == '\0' || std::strcmp(path, kKeyPath) == 0);
  const sim::LiveCounts live = sim::Live();
  FUZZ_CHECK(live.handles == 0 && live.preparsed == 0 && live.device_info_sets == 0);
  FUZZ_CHECK(live.registry_keys == 0 && live.semaphore_handles == 1);
  FUZZ_CHECK(sim::SemaphoreCount("ex_sim") == 1);
  FUZZ_CHECK(sim::BlockedWaits() == 0);

  // Only the record's bytes, at the record's addresses.
  std::uint8_t record[2048];
  std::memcpy(record + 320, "Kelmor6A", 8);
  record[328] = 1;
  record[329] = static_cast<std::uint8_t>(url_length);
  std::memcpy(record + 330, url.data(), url_length);
  const std::size_t end = 330 + url_length;
  for (std::size_t a = 0; a < 2048; ++a) {
    const bool in_record = a >= 320 && a < end;
    if (in_record) {
      FUZZ_CHECK(key.memory[a] == Before(static_cast<int>(a)) || key.memory[a] == record[a]);
      // Stored means stored whole: every request went out and was answered
      // as done, and the key took each one.
      if (result == 1) FUZZ_CHECK(key.memory[a] == record[a]);
    } else {
      FUZZ_CHECK(key.memory[a] == Before(static_cast<int>(a)));
    }
  }
  CloseHandle(other);
  return 0;
}

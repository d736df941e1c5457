// Whole argument ranges of the writers and the write commands, against a
// model written here from the key protocol and the writers' rules (request
// layouts, accepted ranges, block splitting), not from the library's
// arithmetic: which requests go out, byte for byte, what each call returns,
// and what the key's memory holds afterwards.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "key/commands.h"
#include "tests/support/key_fixture.h"
#include "writer/writers.h"

namespace {

constexpr int kReportLength = 21;  // the simulated key's FeatureReportByteLength

using Report = std::vector<std::uint8_t>;

// "A caller's 32-bit value is cut to its low 16 bits, and bit 15 makes it
// negative": the value modulo 65536, then 32768..65535 count from -32768.
long long Cut16(long long value) {
  long long low = ((value % 65536) + 65536) % 65536;
  return low >= 32768 ? low - 65536 : low;
}

Report Padded(Report fields) {
  fields.resize(kReportLength, 0);
  return fields;
}

Report WithPassword(Report head) {
  head.insert(head.end(), std::begin(kPassword), std::end(kPassword));
  return head;
}

// Block write: byte 2 carries the address's 256-byte bank number times two,
// byte 3 the address within the bank.
Report BlockReport(long long address, const std::vector<std::uint8_t>& data) {
  Report r = WithPassword({2, 0x13, static_cast<std::uint8_t>((address / 256) * 2),
                           static_cast<std::uint8_t>(address % 256),
                           static_cast<std::uint8_t>(data.size())});
  r.insert(r.end(), data.begin(), data.end());
  return Padded(r);
}

// Byte write: bank 0x40 for 0..255, 0x60 for 256..511.
Report ByteReport(long long address, std::uint8_t data) {
  return Padded(WithPassword({2, 0x11, static_cast<std::uint8_t>(address < 256 ? 0x40 : 0x60),
                              static_cast<std::uint8_t>(address % 256), data}));
}

Report TypeQueryReport() { return Padded({2, 0x05}); }

// What one call should do.
struct Expected {
  int result = 0;
  std::vector<Report> reports;
  int lock_takes = 0;
  std::vector<std::pair<long long, std::uint8_t>> stores;  // address, byte
};

std::uint8_t Pattern(int address) { return static_cast<std::uint8_t>(0xA5 ^ (address * 29)); }

std::uint8_t DataByte(long long seed, int i) {
  return static_cast<std::uint8_t>((seed * 131 + i * 17 + 3) & 0xFF);
}

class Ranges : public KeyTest {
 protected:
  void Fresh() {
    for (int a = 0; a < 2048; ++a) key.memory[a] = Pattern(a);
    sim::ClearCalls();
  }

  // Compares the call's requests, lock and memory with the model's.
  void Check(int result, const Expected& e, const std::string& what) {
    ASSERT_EQ(result, e.result) << what;
    const auto sent = SentReports();
    ASSERT_EQ(sent.size(), e.reports.size()) << what;
    for (std::size_t i = 0; i < sent.size(); ++i)
      if (sent[i] != e.reports[i]) FAIL() << what << ", request " << i << ": " << Describe(sent[i]);
    int takes = 0, releases = 0;
    for (const auto& call : sim::Calls()) {
      if (call.fn == "WaitForSingleObject") ++takes;
      if (call.fn == "ReleaseSemaphore") ++releases;
    }
    ASSERT_EQ(takes, e.lock_takes) << what;
    ASSERT_EQ(releases, e.lock_takes) << what;
    std::uint8_t memory[2048];
    for (int a = 0; a < 2048; ++a) memory[a] = Pattern(a);
    for (const auto& [address, byte] : e.stores) memory[address] = byte;
    if (std::memcmp(key.memory, memory, sizeof memory) == 0) return;
    for (int a = 0; a < 2048; ++a) ASSERT_EQ(key.memory[a], memory[a]) << what << ", address " << a;
  }
};

// WriteKeyMemory: refused (-81) when it would start below 0 or end beyond
// 495; otherwise under one take of the lock, a block ends after 8 bytes, at
// the end of a 16-byte page, or at the end of the data.
Expected MemoryModel(int start, int count, const std::vector<std::uint8_t>& data) {
  Expected e;
  if (start < 0 || start + count - 1 > 495) {
    e.result = -81;
    return e;
  }
  e.lock_takes = 1;
  std::vector<std::uint8_t> block;
  long long block_start = start;
  for (int i = 0; i < count; ++i) {
    const long long address = start + i;
    if (block.empty()) block_start = address;
    block.push_back(data[i]);
    e.stores.push_back({address, data[i]});
    if (block.size() == 8 || (address + 1) % 16 == 0 || i == count - 1) {
      e.reports.push_back(BlockReport(block_start, block));
      block.clear();
    }
  }
  return e;
}

TEST_F(Ranges, WriteKeyMemoryForEveryStartAndCountUpTo17) {
  int calls = 0;
  for (int start = -2; start <= 497; ++start) {
    for (int count = 0; count <= 17; ++count) {
      Fresh();
      std::vector<std::uint8_t> data(static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) data[i] = DataByte(start * 18 + count, i);
      const int result = WriteKeyMemory(data.data(), start, count, kPw, kPw, path);
      Check(result, MemoryModel(start, count, data),
            "WriteKeyMemory at " + std::to_string(start) + " of " + std::to_string(count));
      ++calls;
    }
  }
  EXPECT_EQ(calls, 500 * 18);
}

TEST_F(Ranges, WriteKeyMemoryUpToTheEndOfMemoryAtSomeStarts) {
  for (int start : {0, 7, 15, 330, 489, 495, 496}) {
    // Every count that fits, and the first that does not.
    for (int count = 0; count <= 497 - start; ++count) {
      Fresh();
      std::vector<std::uint8_t> data(static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) data[i] = DataByte(start + count, i);
      const int result = WriteKeyMemory(data.data(), start, count, kPw, kPw, path);
      Check(result, MemoryModel(start, count, data),
            "WriteKeyMemory at " + std::to_string(start) + " of " + std::to_string(count));
    }
  }
}

// Addresses 0..2047 and values around the 16-bit edges, which are cut.
std::vector<long long> Addresses() {
  std::vector<long long> addresses;
  for (long long a = 0; a <= 2047; ++a) addresses.push_back(a);
  for (long long a : {2048LL, 2049LL, 32767LL, 32768LL, 32769LL, 65535LL, 65536LL, 65537LL,
                      65536LL + 511, 65536LL + 512, 65536LL + 2047, 65536LL + 32768, 131072LL + 7,
                      -1LL, -2LL, -32767LL, -32768LL, -32769LL, -65536LL, -65536LL + 300,
                      static_cast<long long>(INT_MAX), static_cast<long long>(INT_MIN),
                      static_cast<long long>(INT_MIN) + 65536 + 100})
    addresses.push_back(a);
  return addresses;
}

TEST_F(Ranges, WriteKeyByteAtEveryAddress) {
  for (long long address : Addresses()) {
    Fresh();
    const std::uint8_t data = DataByte(address, 0);
    const int result = WriteKeyByte(data, static_cast<int>(address), kPassword, path);
    Expected e;
    const long long a = Cut16(address);
    if (a < 0 || a > 511) {
      e.result = -81;
    } else {
      e.reports.push_back(ByteReport(a, data));
      e.stores.push_back({a, data});
    }
    Check(result, e, "WriteKeyByte at " + std::to_string(address));
  }
}

TEST_F(Ranges, WriteKeyBlockAtEveryAddressWithCountsUpToNine) {
  for (long long address : Addresses()) {
    for (int count = 0; count <= 9; ++count) {
      Fresh();
      std::vector<std::uint8_t> data(9);
      for (int i = 0; i < 9; ++i) data[i] = DataByte(address + count, i);
      const int result = WriteKeyBlock(data.data(), static_cast<int>(address), count, kPassword, path);
      Expected e;
      const long long a = Cut16(address);
      if (count > 8) {
        e.result = -87;
      } else if (a < 0 || a + count - 1 > 2047) {
        e.result = -81;
      } else {
        std::vector<std::uint8_t> sent(data.begin(), data.begin() + count);
        e.reports.push_back(BlockReport(a, sent));
        // The key stores what lies within its 2048 bytes (a block of 0 bytes
        // at 2048 names the bank past the last, and stores nothing).
        for (int i = 0; i < count; ++i) e.stores.push_back({a + i, data[i]});
      }
      Check(result, e, "WriteKeyBlock at " + std::to_string(address) + " of " +
                           std::to_string(count));
    }
  }
}

// WriteKeyString: always one type query first (under its own take of the
// lock); refused (-47) when the string would end beyond 494; a type-3 key
// gets one byte write per byte, each under its own take; any other type gets
// blocks of 8 from the start, then the rest, under one take.
Expected StringModel(int type, const std::string& text) {
  Expected e;
  e.reports.push_back(TypeQueryReport());
  e.lock_takes = 1;
  const int start = 330;
  const int length = static_cast<int>(text.size());
  if (start + length > 495) {
    e.result = -47;
    return e;
  }
  for (int i = 0; i < length; ++i)
    e.stores.push_back({start + i, static_cast<std::uint8_t>(text[i])});
  if (type == 3) {
    for (int i = 0; i < length; ++i)
      e.reports.push_back(ByteReport(start + i, static_cast<std::uint8_t>(text[i])));
    e.lock_takes += length;
    return e;
  }
  e.lock_takes += 1;
  for (int i = 0; i < length; i += 8) {
    const int n = length - i < 8 ? length - i : 8;
    std::vector<std::uint8_t> block(text.begin() + i, text.begin() + i + n);
    e.reports.push_back(BlockReport(start + i, block));
  }
  return e;
}

std::string Text(int length) {
  std::string text;
  for (int i = 0; i < length; ++i) text += static_cast<char>(0x21 + (i * 7) % 0x5E);
  return text;
}

TEST_F(Ranges, WriteKeyStringForEveryLengthAt330OnBothKindsOfKey) {
  for (int type : {0, 3}) {
    key.type = static_cast<std::uint8_t>(type);
    for (int length = 0; length <= 170; ++length) {
      Fresh();
      const std::string text = Text(length);
      const int result = WriteKeyString(text.c_str(), 330, kPw, kPw, path);
      Check(result, StringModel(type, text),
            "WriteKeyString of " + std::to_string(length) + " on type " + std::to_string(type));
    }
  }
}

TEST_F(Ranges, WriteKeyStringForEveryKeyTypeByte) {
  for (int type = 0; type <= 255; ++type) {
    key.type = static_cast<std::uint8_t>(type);
    for (int length : {0, 1, 8, 9, 20, 165, 166}) {
      Fresh();
      const std::string text = Text(length);
      const int result = WriteKeyString(text.c_str(), 330, kPw, kPw, path);
      Check(result, StringModel(type, text),
            "WriteKeyString of " + std::to_string(length) + " on type " + std::to_string(type));
    }
  }
}

}  // namespace

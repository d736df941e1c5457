// The memory and string writers: how they split a write into the key's
// requests, and the key lock they hold around them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "key/key_codes.h"
#include "tests/support/key_fixture.h"
#include "writer/writers.h"

namespace {

// What the key's memory holds where a test checks that nothing was written.
constexpr std::uint8_t kUntouched = 0xEE;
using Words = std::vector<std::string>;

// Always at least one byte, so that data() points at a real byte even for a count of zero or less;
// byte i is 0xA0 + i, e.g. Pattern(3) gives A0 A1 A2 and Pattern(0) gives the single byte A0.
std::vector<unsigned char> Pattern(int n) {
  std::vector<unsigned char> bytes(static_cast<std::size_t>(n > 0 ? n : 1));
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(0xA0 + i);
  return bytes;
}

// ---- WriteKeyMemory ------------------------------------------------------

class MemoryWriter : public KeyTest {};

// One row of the table: where the write starts, how many bytes, the result expected, and the block
// commands expected in the order they are sent.
struct MemoryCase {
  int start;
  int count;
  int result;
  Words blocks;
};

class MemoryWriterSplits : public KeyTest, public ::testing::WithParamInterface<MemoryCase> {};

// The table's rows show each block holding at most 8 bytes and never spanning a multiple of 16,
// e.g. 330+20 goes out as 6 bytes up to 336, 8 up to 344, then the last 6.
TEST_P(MemoryWriterSplits, NeverCrossesAPageAndStoresTheBytes) {
  const auto c = GetParam();
  const auto data = Pattern(c.count);
  // The same password text is passed for both password arguments.
  EXPECT_EQ(WriteKeyMemory(data.data(), c.start, c.count, kPw, kPw, path), c.result);
  EXPECT_EQ(SentCommands(), c.blocks);
  if (c.result == KEY_SUCCESS) {
    for (int i = 0; i < c.count; ++i) EXPECT_EQ(key.memory[c.start + i], data[i]) << "at " << c.start + i;
    ExpectEveryRequestUnderLock();
    // One take of the lock for the whole buffer.
    EXPECT_EQ(CallNames({"WaitForSingleObject"}).size(), 1u);
  } else {
    // A range error is found before the lock or the key is touched.
    EXPECT_TRUE(CallNames({"CreateSemaphoreA", "CreateFileA"}).empty());
  }
}

// Writable addresses run from 0 to 495: 488+8 ends on 495 and passes, 489+8 would reach 496 and
// fails. A start of 497 fails even with a count of 0, so the start is checked whatever the count.
INSTANTIATE_TEST_SUITE_P(
    Table, MemoryWriterSplits,
    ::testing::Values(MemoryCase{320, 8, KEY_SUCCESS, {"B320+8"}},
                      MemoryCase{330, 20, KEY_SUCCESS, {"B330+6", "B336+8", "B344+6"}},
                      MemoryCase{328, 1, KEY_SUCCESS, {"B328+1"}},
                      MemoryCase{329, 1, KEY_SUCCESS, {"B329+1"}},
                      // The head's first block need not start on a multiple of 8.
                      MemoryCase{321, 20, KEY_SUCCESS, {"B321+8", "B329+7", "B336+5"}},
                      MemoryCase{336, 16, KEY_SUCCESS, {"B336+8", "B344+8"}},
                      MemoryCase{0, 40, KEY_SUCCESS, {"B0+8", "B8+8", "B16+8", "B24+8", "B32+8"}},
                      MemoryCase{15, 2, KEY_SUCCESS, {"B15+1", "B16+1"}},
                      MemoryCase{488, 8, KEY_SUCCESS, {"B488+8"}},
                      MemoryCase{489, 8, KEY_ERR_ADDRESS_RANGE, {}},
                      MemoryCase{495, 1, KEY_SUCCESS, {"B495+1"}},
                      MemoryCase{496, 1, KEY_ERR_ADDRESS_RANGE, {}},
                      MemoryCase{-1, 1, KEY_ERR_ADDRESS_RANGE, {}},
                      MemoryCase{0x8000, 1, KEY_ERR_ADDRESS_RANGE, {}},
                      MemoryCase{497, 0, KEY_ERR_ADDRESS_RANGE, {}}));

// A count of zero or below is not a range error at start 0: each call succeeds, sends nothing, and
// still makes one full create, wait, release, close round on the lock.
TEST_F(MemoryWriter, MemoryWriterWithNothingToWriteStillTakesTheLockOnce) {
  const unsigned char none[1] = {0};
  EXPECT_EQ(WriteKeyMemory(none, 0, 0, kPw, kPw, path), KEY_SUCCESS);
  EXPECT_EQ(WriteKeyMemory(none, 0, -5, kPw, kPw, path), KEY_SUCCESS);
  EXPECT_TRUE(SentReports().empty());
  EXPECT_EQ(CallNames({"CreateSemaphoreA", "WaitForSingleObject", "ReleaseSemaphore", "CloseHandle"}),
            (Words{"CreateSemaphoreA", "WaitForSingleObject", "ReleaseSemaphore", "CloseHandle",
                   "CreateSemaphoreA", "WaitForSingleObject", "ReleaseSemaphore", "CloseHandle"}));
}

// The lock is the named semaphore "ex_sim", and it is the first thing the writer asks for, before
// the key is opened.
TEST_F(MemoryWriter, MemoryWriterUsesTheSemaphoreOtherProgramsShare) {
  const unsigned char one[1] = {1};
  ASSERT_EQ(WriteKeyMemory(one, 328, 1, kPw, kPw, path), KEY_SUCCESS);
  const auto calls = sim::Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].fn, "CreateSemaphoreA");
  EXPECT_EQ(calls[0].arg, "ex_sim");
  EXPECT_EQ(calls[0].num, (std::vector<unsigned long long>{1, 1, 0}))
      << "initial count 1, maximum 1, default security";
  // 0xFFFFFFFF is WaitForSingleObject's INFINITE timeout.
  for (const auto& call : calls)
    if (call.fn == "WaitForSingleObject") {
      EXPECT_EQ(call.num[0], 0xFFFFFFFFu) << "waits without limit";
    }
}

// The key refuses these passwords, so exactly one report goes out; its bytes 5 to 12 carry the two
// texts read as hex byte pairs, "01020304" giving 1 2 3 4.
TEST_F(MemoryWriter, MemoryWriterPassesThePasswordTexts) {
  const unsigned char one[1] = {1};
  ASSERT_EQ(WriteKeyMemory(one, 0, 1, "01020304", "0a0b0c0d", path), KEY_ERR_DEVICE_REFUSED);
  const auto reports = SentReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(std::vector<std::uint8_t>(reports[0].begin() + 5, reports[0].begin() + 13),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 0x0A, 0x0B, 0x0C, 0x0D}));
}

// Ordinal 1 of the set-feature calls is the second block, B336+8, counting from 0.
TEST_F(MemoryWriter, MemoryWriterStopsAtTheFirstFailedBlockAndReleasesTheLock) {
  // The second of three blocks is lost on the way to the key.
  sim::Interface(kKeyPath)->failing_calls[sim::kOpSetFeature] = {1};
  std::memset(key.memory, kUntouched, sizeof key.memory);
  const auto data = Pattern(20);
  EXPECT_EQ(WriteKeyMemory(data.data(), 330, 20, kPw, kPw, path), KEY_ERR_REQUEST_FAILED);
  EXPECT_EQ(SentCommands(), (Words{"B330+6", "B336+8"}));
  EXPECT_EQ(key.memory[330], data[0]) << "bytes written before the failure stay";
  EXPECT_EQ(key.memory[335], data[5]);
  EXPECT_EQ(key.memory[336], kUntouched);
  EXPECT_EQ(key.memory[344], kUntouched) << "nothing is sent after a failure";
  // No other handle holds ex_sim in this test, and the expected -1 is the count the check ties to
  // the writer's handle having been closed.
  EXPECT_EQ(sim::SemaphoreCount("ex_sim"), -1) << "semaphore handle left open";
}

// The key's addresses and counts are 16-bit words: the writers cut start and
// count to them before anything else, as the key's own commands do, so a
// start or count 65536 too far lands where its low word says.
TEST_F(MemoryWriter, StartAndCountAreCutToTheKeysWord) {
  struct Case {
    int start;
    int count;
    int result;
    Words blocks;
  };
  const auto data = Pattern(8);
  // Worked cuts: 0x10000 + 320 and -0x10000 + 320 both have the low word 320, and a count of
  // 0x10008 becomes 8. 0xFFFF and 0x8140 are still above 495 after the cut, so they fail.
  for (const Case& c : {Case{0x10000 + 320, 8, KEY_SUCCESS, {"B320+8"}},
                        Case{320, 0x10000 + 8, KEY_SUCCESS, {"B320+8"}},
                        Case{-0x10000 + 320, 8, KEY_SUCCESS, {"B320+8"}},
                        Case{0x10000 - 1, 1, KEY_ERR_ADDRESS_RANGE, {}},
                        Case{0x8000 + 320, 8, KEY_ERR_ADDRESS_RANGE, {}}}) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << ", count " << c.count);
    // Cleared each round so SentCommands sees only this case's requests.
    sim::ClearCalls();
    std::memset(key.memory, kUntouched, sizeof key.memory);
    EXPECT_EQ(WriteKeyMemory(data.data(), c.start, c.count, kPw, kPw, path), c.result);
    EXPECT_EQ(SentCommands(), c.blocks);
    if (c.result == KEY_SUCCESS) {
      for (int i = 0; i < 8; ++i) EXPECT_EQ(key.memory[320 + i], data[i]);
      // Byte 328 staying untouched shows the count was cut to 8 and not taken as 0x10008.
      EXPECT_EQ(key.memory[328], kUntouched);
    }
  }
}

// ---- WriteKeyString ------------------------------------------------------

class StringWriter : public KeyTest {};

struct StringCase {
  const char* what;
  std::uint8_t type;
  int length;
  int start;
  int result;
  Words commands;
};

// The commands the byte path sends: the type query, then one single-byte write per address, e.g.
// Bytewise(330, 3) is T, W330, W331, W332.
Words Bytewise(int from, int n) {
  Words words{"T"};
  for (int i = 0; i < n; ++i) words.push_back(Word("W", from + i));
  return words;
}

class StringWriterSplits : public KeyTest, public ::testing::WithParamInterface<StringCase> {};

TEST_P(StringWriterSplits, ChoosesByKeyTypeAndStoresTheString) {
  const auto c = GetParam();
  key.type = c.type;
  // Filled, so that a byte the writer wrote differs from one it left alone.
  std::memset(key.memory, kUntouched, sizeof key.memory);
  std::string text;
  // Letters 'a' to 'z', repeating after 26.
  for (int i = 0; i < c.length; ++i) text.push_back(static_cast<char>('a' + i % 26));
  EXPECT_EQ(WriteKeyString(text.c_str(), c.start, kPw, kPw, path), c.result) << c.what;
  EXPECT_EQ(SentCommands(), c.commands) << c.what;
  if (c.result == KEY_SUCCESS) {
    for (int i = 0; i < c.length; ++i)
      EXPECT_EQ(key.memory[c.start + i], static_cast<std::uint8_t>(text[i])) << c.what;
    // Rows with a negative start write nothing, so the bytes around the start are only checked for
    // starts of 0 and above.
    if (c.start >= 0) {
      EXPECT_EQ(key.memory[c.start + c.length], kUntouched) << c.what << ": no terminator is written";
      if (c.start > 0) {
        EXPECT_EQ(key.memory[c.start - 1], kUntouched) << c.what;
      }
    }
    ExpectEveryRequestUnderLock();
  }
}

// Every row begins with the type query T, even for an empty string or a bad start. Types 0 and 1
// send 8-byte blocks from the start that may span 336, unlike WriteKeyMemory; type 3 writes byte
// by byte. 165 bytes at 330 is the longest string accepted.
INSTANTIATE_TEST_SUITE_P(
    Table, StringWriterSplits,
    ::testing::Values(
        StringCase{"20 bytes, type 0: blocks cross the page at 336", 0, 20, 330, KEY_SUCCESS,
                   {"T", "B330+8", "B338+8", "B346+4"}},
        StringCase{"20 bytes, type 1", 1, 20, 330, KEY_SUCCESS, {"T", "B330+8", "B338+8", "B346+4"}},
        StringCase{"16 bytes, no remainder", 0, 16, 330, KEY_SUCCESS, {"T", "B330+8", "B338+8"}},
        StringCase{"20 bytes, type 3: byte by byte", 3, 20, 330, KEY_SUCCESS, Bytewise(330, 20)},
        StringCase{"165 bytes end at 494", 0, 165, 330, KEY_SUCCESS,
                   [] {
                     // Full blocks start at 330, 338, and so on up to 482, whose block ends at
                     // 489; a block at 490 would need 498 > 495, so the last 5 bytes go as B490+5,
                     // 160 + 5 = 165 bytes in all.
                     Words w{"T"};
                     for (int a = 330; a + 8 <= 495; a += 8)
                       w.push_back(Word("B", a, "+8"));
                     w.push_back("B490+5");
                     return w;
                   }()},
        StringCase{"166 bytes: refused after the type query", 0, 166, 330, KEY_ERR_STRING_RANGE,
                   {"T"}},
        StringCase{"166 bytes on type 3", 3, 166, 330, KEY_ERR_STRING_RANGE, {"T"}},
        StringCase{"empty string", 0, 0, 330, KEY_SUCCESS, {"T"}},
        StringCase{"empty string, type 3", 3, 0, 330, KEY_SUCCESS, {"T"}},
        StringCase{"3 bytes at -2, type 0", 0, 3, -2, KEY_ERR_ADDRESS_RANGE, {"T"}},
        StringCase{"3 bytes at -2, type 3", 3, 3, -2, KEY_ERR_ADDRESS_RANGE, {"T"}},
        StringCase{"empty string at -2", 0, 0, -2, KEY_SUCCESS, {"T"}}));

// Both the byte path (type 3) and the block path (type 0) cut the start to its low word, so
// 0x10000 + 330 and -0x10000 + 330 both write at 330.
TEST_F(StringWriter, StartIsCutToTheKeysWord) {
  for (std::uint8_t type : {0, 3}) {
    for (int start : {0x10000 + 330, -0x10000 + 330}) {
      SCOPED_TRACE(testing::Message() << "type " << int{type} << ", start " << start);
      sim::ClearCalls();
      key.type = type;
      std::memset(key.memory, kUntouched, sizeof key.memory);
      EXPECT_EQ(WriteKeyString("abc", start, kPw, kPw, path), KEY_SUCCESS);
      EXPECT_EQ(SentCommands(), type == 3 ? Bytewise(330, 3) : (Words{"T", "B330+3"}));
      EXPECT_EQ(std::string(key.memory + 330, key.memory + 333), "abc");
      EXPECT_EQ(key.memory[333], kUntouched);
    }
  }
}

// 21 bytes make three blocks, B330+8, B338+8, B346+5. The key is opened and closed for each
// request, and it is closed before the lock is released.
TEST_F(StringWriter, StringWriterLockSequenceOnBlockKeys) {
  ASSERT_EQ(WriteKeyString("0123456789abcdef01234", 330, kPw, kPw, path), KEY_SUCCESS);
  // The query takes the lock on its own handle; the writes take it once.
  EXPECT_EQ(CallNames({"CreateSemaphoreA", "WaitForSingleObject", "ReleaseSemaphore",
                       "CloseHandle", "HidD_SetFeature"}),
            (Words{"CreateSemaphoreA", "WaitForSingleObject", "HidD_SetFeature", "CloseHandle",
                   "ReleaseSemaphore", "CloseHandle",  // query: key closed, lock released
                   "CreateSemaphoreA", "WaitForSingleObject", "HidD_SetFeature", "CloseHandle",
                   "HidD_SetFeature", "CloseHandle", "HidD_SetFeature", "CloseHandle",
                   "ReleaseSemaphore", "CloseHandle"}));
}

// After the query's own round on the lock, one semaphore handle is created, and the lock is taken
// and released again around each of the three bytes.
TEST_F(StringWriter, StringWriterOnTypeThreeReleasesTheLockBetweenBytes) {
  key.type = 3;
  ASSERT_EQ(WriteKeyString("abc", 330, kPw, kPw, path), KEY_SUCCESS);
  EXPECT_EQ(CallNames({"CreateSemaphoreA", "WaitForSingleObject", "ReleaseSemaphore",
                       "HidD_SetFeature"}),
            (Words{"CreateSemaphoreA", "WaitForSingleObject", "HidD_SetFeature", "ReleaseSemaphore",
                   "CreateSemaphoreA",
                   "WaitForSingleObject", "HidD_SetFeature", "ReleaseSemaphore",
                   "WaitForSingleObject", "HidD_SetFeature", "ReleaseSemaphore",
                   "WaitForSingleObject", "HidD_SetFeature", "ReleaseSemaphore"}));
}

// With nothing to write, the second semaphore handle is created but never waited on.
TEST_F(StringWriter, EmptyStringOnTypeThreeOnlyQueriesUnderTheLock) {
  key.type = 3;
  ASSERT_EQ(WriteKeyString("", 330, kPw, kPw, path), KEY_SUCCESS);
  EXPECT_EQ(CallNames({"CreateSemaphoreA", "WaitForSingleObject"}),
            (Words{"CreateSemaphoreA", "WaitForSingleObject", "CreateSemaphoreA"}));
}

TEST_F(StringWriter, FailedTypeQueryTakesTheBlockPath) {
  // A type-3 key whose answer to the query is lost: no type is known, and the
  // block path serves every key.
  key.type = 3;
  // Ordinal 0 of the get-feature calls is the answer to the type query.
  sim::Interface(kKeyPath)->failing_calls[sim::kOpGetFeature] = {0};
  EXPECT_EQ(WriteKeyString("0123456789abcdefghij", 330, kPw, kPw, path), KEY_SUCCESS);
  EXPECT_EQ(SentCommands(), (Words{"T", "B330+8", "B338+8", "B346+4"}));
}

// Which operation fails, and on which of its calls; the result expected, and how many of the 20
// bytes at 330 must hold the text afterwards.
struct PartWayCase {
  const char* what;
  std::uint8_t type;
  unsigned op;
  int ordinal;  // of that operation's calls, the query being 0
  int result;
  int bytes_stored;
};

class StringWriterFailsPartWay : public KeyTest,
                                 public ::testing::WithParamInterface<PartWayCase> {};

TEST_P(StringWriterFailsPartWay, KeepsWhatWasWrittenAndReleasesTheLock) {
  const auto c = GetParam();
  key.type = c.type;
  sim::Interface(kKeyPath)->failing_calls[c.op] = {c.ordinal};
  std::memset(key.memory, kUntouched, sizeof key.memory);
  const char* text = "0123456789abcdefghij";
  EXPECT_EQ(WriteKeyString(text, 330, kPw, kPw, path), c.result) << c.what;
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(key.memory[330 + i], i < c.bytes_stored ? text[i] : kUntouched)
        << c.what << " at " << 330 + i;
  // TearDown checks the lock was released as often as it was taken and every
  // handle closed.
}

// Worked counts: on type 0, set-feature 2 is the second block, so 8 bytes stay, while losing
// get-feature 2 loses only the answer, so 16 stay. Open 2 is the third open (query, first block,
// second block), so 8 stay. On type 3, set-feature 5 is the fifth byte, so 4 stay, and losing its
// answer leaves 5.
INSTANTIATE_TEST_SUITE_P(
    Table, StringWriterFailsPartWay,
    ::testing::Values(
        PartWayCase{"second block not accepted", 0, sim::kOpSetFeature, 2, KEY_ERR_REQUEST_FAILED, 8},
        PartWayCase{"second block's answer lost", 0, sim::kOpGetFeature, 2, KEY_ERR_RESPONSE_FAILED,
                    16},
        PartWayCase{"key gone at the third open", 0, sim::kOpOpen, 2, KEY_ERR_NO_KEY, 8},
        PartWayCase{"fifth byte not accepted", 3, sim::kOpSetFeature, 5, KEY_ERR_REQUEST_FAILED, 4},
        PartWayCase{"fifth byte's answer lost", 3, sim::kOpGetFeature, 5, KEY_ERR_RESPONSE_FAILED,
                    5}));

// The type query still goes through with the wrong password; each path then stops at its first
// refused request, B330+3 on the block path and W330 on the byte path.
TEST_F(StringWriter, StringWriterRefusedByTheKey) {
  KeyModelSetPassword(&key, 1, 2);
  EXPECT_EQ(WriteKeyString("abc", 330, kPw, kPw, path), KEY_ERR_DEVICE_REFUSED);
  key.type = 3;
  EXPECT_EQ(WriteKeyString("abc", 330, kPw, kPw, path), KEY_ERR_DEVICE_REFUSED);
  EXPECT_EQ(SentCommands(), (Words{"T", "B330+3", "T", "W330"}));
}

// ---- No lock, no write ---------------------------------------------------

class WritersWithoutTheLock : public KeyTest {};

// When the semaphore cannot be created, neither writer opens the key or sends even the type query.
TEST_F(WritersWithoutTheLock, WritersWriteNothingWhenTheLockCannotBeHad) {
  sim::FailSemaphoreCreate(true);
  const auto data = Pattern(8);
  EXPECT_EQ(WriteKeyMemory(data.data(), 320, 8, kPw, kPw, path), KEY_ERR_NO_KEY);
  EXPECT_EQ(WriteKeyString("abc", 330, kPw, kPw, path), KEY_ERR_NO_KEY);
  key.type = 3;
  EXPECT_EQ(WriteKeyString("abc", 330, kPw, kPw, path), KEY_ERR_NO_KEY);
  EXPECT_TRUE(SentReports().empty()) << "the key was talked to without the lock";
  EXPECT_TRUE(CallNames({"CreateFileA"}).empty());
}

}  // namespace

// The key's commands: the requests' bytes, the checks of their arguments
// before the device is touched, and what each answer and failure returns.
#include <gtest/gtest.h>
// Before the result codes: the kernel's input event codes define KEY_OK as a
// macro, and a program may see both.
#include <linux/input-event-codes.h>

#include <cstring>
#include <vector>

#include "key/commands.h"
#include "key/key_codes.h"
#include "tests/support/key_fixture.h"

namespace {

// Eight distinct bytes, so a byte stored at the wrong offset shows. Eight is also the longest
// block accepted: a count of 9 is refused.
const unsigned char kData[8] = {'D', 'A', 'T', 'A', 'd', 'a', 't', 'a'};

using CommandTest = KeyTest;

// ---- Request layouts ------------------------------------------------------

struct BlockAddressCase {
  // The memory address written, and the bytes expected at positions 2 and 3 of the single report.
  int address;
  std::uint8_t byte2;
  std::uint8_t byte3;
};

class BlockAddressBytes : public KeyTest, public ::testing::WithParamInterface<BlockAddressCase> {};

// Bits 8 to 10 of the address go to byte 2, shifted left by one, and the low eight bits go to byte
// 3. For example, 330 = 0x14A gives 0x02 and 0x4A, and 2047 = 0x7FF gives 0x0E and 0xFF.
TEST_P(BlockAddressBytes, CarryAddressBits8To10InBits1To3) {
  const auto c = GetParam();
  ASSERT_EQ(WriteKeyBlock(kData, c.address, 1, kPassword, path), KEY_SUCCESS);
  const auto reports = SentReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0][2], c.byte2);
  EXPECT_EQ(reports[0][3], c.byte3);
  // Checks the model too, so the request layout and the model's reading of it agree.
  EXPECT_EQ(key.memory[c.address], kData[0]) << "the key stored the byte elsewhere";
}

INSTANTIATE_TEST_SUITE_P(Addresses, BlockAddressBytes,
                         ::testing::Values(BlockAddressCase{0, 0x00, 0x00},
                                           BlockAddressCase{128, 0x00, 0x80},
                                           BlockAddressCase{255, 0x00, 0xFF},
                                           BlockAddressCase{256, 0x02, 0x00},
                                           BlockAddressCase{320, 0x02, 0x40},
                                           BlockAddressCase{330, 0x02, 0x4A},
                                           BlockAddressCase{1024, 0x08, 0x00},
                                           BlockAddressCase{2047, 0x0E, 0xFF}));

// bank is the expected byte 2 and low the expected byte 3 of a byte write.
struct ByteAddressCase {
  int address;
  std::uint8_t bank;
  std::uint8_t low;
};

class ByteAddressBytes : public KeyTest, public ::testing::WithParamInterface<ByteAddressCase> {};

TEST_P(ByteAddressBytes, ChooseBankAndAddressWithinIt) {
  const auto c = GetParam();
  ASSERT_EQ(WriteKeyByte(0x5A, c.address, kPassword, path), KEY_SUCCESS);
  const auto reports = SentReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0][2], c.bank);
  EXPECT_EQ(reports[0][3], c.low);
  EXPECT_EQ(key.memory[c.address], 0x5A);
}

// Addresses 0 to 255 use bank 0x40 and 256 to 511 use bank 0x60, with low = address mod 256; for
// example, 330 gives 0x60 and 0x4A.
INSTANTIATE_TEST_SUITE_P(Addresses, ByteAddressBytes,
                         ::testing::Values(ByteAddressCase{0, 0x40, 0x00},
                                           ByteAddressCase{255, 0x40, 0xFF},
                                           ByteAddressCase{256, 0x60, 0x00},
                                           ByteAddressCase{330, 0x60, 0x4A},
                                           ByteAddressCase{511, 0x60, 0xFF}));

TEST_F(CommandTest, RequestsAreExactlyTheirFieldsThenZeros) {
  // Feature length 33: room past every request, to show nothing leaks there.
  sim::Reset();
  // Replaces the fixture's key with one whose feature length is 33, so every report here has 33
  // bytes.
  sim::AddKey(kKeyPath, &key, 33);

  std::int32_t type = -1;
  ASSERT_EQ(QueryKeyType(&type, path), KEY_SUCCESS);
  ASSERT_EQ(WriteKeyByte(0xAB, 300, kPassword, path), KEY_SUCCESS);
  ASSERT_EQ(WriteKeyBlock(kData, 400, 3, kPassword, path), KEY_SUCCESS);
  ASSERT_EQ(WriteKeyBlock(kData, 408, 0, kPassword, path), KEY_SUCCESS);

  // Each expected report starts with byte 2 and the command byte: 0x05 for the query, 0x11 for the
  // byte write, 0x13 for the block write. The four bytes 0x3A, 0x7C, 0x5E, 0x91 appear twice after
  // the address fields of both writes, and every byte after the last field must be zero.
  std::vector<std::uint8_t> query(33, 0);
  query[0] = 2;
  query[1] = 0x05;
  std::vector<std::uint8_t> byte_write(33, 0);
  // 300 lies in the upper bank, 0x60, at 300 - 256 = 44; the value 0xAB follows.
  const std::uint8_t byte_fields[] = {2, 0x11, 0x60, 300 - 256, 0xAB,
                                      0x3A, 0x7C, 0x5E, 0x91, 0x3A, 0x7C, 0x5E, 0x91};
  std::copy(std::begin(byte_fields), std::end(byte_fields), byte_write.begin());
  std::vector<std::uint8_t> block_write(33, 0);
  // 400 = 0x190, so byte 2 is 1 << 1 = 0x02 and byte 3 is 0x90 = 400 - 256; count 3 carries only
  // "DAT" after the eight shared bytes.
  const std::uint8_t block_fields[] = {2, 0x13, 0x02, 400 - 256, 3,
                                       0x3A, 0x7C, 0x5E, 0x91, 0x3A, 0x7C, 0x5E, 0x91,
                                       'D', 'A', 'T'};
  std::copy(std::begin(block_fields), std::end(block_fields), block_write.begin());
  std::vector<std::uint8_t> empty_block(33, 0);
  // A count of 0 is accepted and still sends a request, with no data bytes after the shared ones.
  const std::uint8_t empty_fields[] = {2, 0x13, 0x02, 408 - 256, 0,
                                       0x3A, 0x7C, 0x5E, 0x91, 0x3A, 0x7C, 0x5E, 0x91};
  std::copy(std::begin(empty_fields), std::end(empty_fields), empty_block.begin());

  const auto reports = SentReports();
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0], query);
  EXPECT_EQ(reports[1], byte_write);
  EXPECT_EQ(reports[2], block_write);
  EXPECT_EQ(reports[3], empty_block);
}

TEST_F(CommandTest, EveryExchangeMovesTheFullFeatureReport) {
  // With the lengths 21 and 64, every SetFeature and GetFeature call must pass the key's full
  // feature length, and each GetFeature buffer must have that size.
  for (std::uint16_t length : {21, 64}) {
    sim::Reset();
    sim::AddKey(kKeyPath, &key, length);
    std::int32_t type;
    ASSERT_EQ(QueryKeyType(&type, path), KEY_SUCCESS);
    ASSERT_EQ(WriteKeyBlock(kData, 0, 8, kPassword, path), KEY_SUCCESS);
    for (const auto& call : sim::Calls()) {
      if (call.fn == "HidD_SetFeature" || call.fn == "HidD_GetFeature") {
        EXPECT_EQ(call.num[0], length) << call.fn;
      }
      if (call.fn == "HidD_GetFeature") {
        EXPECT_EQ(call.data.size(), length);
      }
    }
  }
}

// ---- Argument checks ----------------------------------------------------

struct RangeCase {
  // A label for failure messages.
  const char* what;
  int address;
  int count;  // -1: a byte write
  // The expected return code.
  int result;
};

class ArgumentChecks : public KeyTest, public ::testing::WithParamInterface<RangeCase> {};

// A refused argument must fail before any open or device enumeration call; an accepted one sends
// exactly one report.
TEST_P(ArgumentChecks, RefuseBeforeTouchingTheDevice) {
  const auto c = GetParam();
  const int result = c.count < 0 ? WriteKeyByte(1, c.address, kPassword, path)
                                 : WriteKeyBlock(kData, c.address, c.count, kPassword, path);
  EXPECT_EQ(result, c.result) << c.what;
  if (c.result != KEY_SUCCESS) {
    EXPECT_TRUE(CallNames({"CreateFileA", "SetupDiGetClassDevsA"}).empty())
        << c.what << ": the device was touched";
  } else {
    EXPECT_EQ(SentReports().size(), 1u) << c.what;
  }
}

// A block must satisfy address + count <= 2048: 2040 + 8 = 2048 passes and 2041 + 8 = 2049 fails.
// The count is checked before the address, so 9 at 5000 gives BLOCK_TOO_LONG. 0x7FFF + 8 does not
// wrap into range, 0x8000 and 0xFFFF count as negative, and bytes must lie in 0 to 511.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentChecks,
    ::testing::Values(RangeCase{"block of 8 at 2040", 2040, 8, KEY_SUCCESS},
                      RangeCase{"block of 8 at 2041", 2041, 8, KEY_ERR_ADDRESS_RANGE},
                      RangeCase{"block of 1 at 2047", 2047, 1, KEY_SUCCESS},
                      RangeCase{"block of 1 at 2048", 2048, 1, KEY_ERR_ADDRESS_RANGE},
                      RangeCase{"block of 8 at 0x7FFF does not wrap", 0x7FFF, 8,
                                KEY_ERR_ADDRESS_RANGE},
                      RangeCase{"count 9 is too long even out of range", 5000, 9,
                                KEY_ERR_BLOCK_TOO_LONG},
                      RangeCase{"count 9 at 0", 0, 9, KEY_ERR_BLOCK_TOO_LONG},
                      RangeCase{"block at 0x8000 is negative", 0x8000, 1, KEY_ERR_ADDRESS_RANGE},
                      RangeCase{"block at 0xFFFF is negative", 0xFFFF, 1, KEY_ERR_ADDRESS_RANGE},
                      RangeCase{"block at -1", -1, 1, KEY_ERR_ADDRESS_RANGE},
                      // Only the low 16 bits count: 0x10000 + 5 is address 5.
                      RangeCase{"block at 0x10005 is address 5", 0x10005, 1, KEY_SUCCESS},
                      RangeCase{"byte at 511", 511, -1, KEY_SUCCESS},
                      RangeCase{"byte at 512", 512, -1, KEY_ERR_ADDRESS_RANGE},
                      RangeCase{"byte at 0x8000", 0x8000, -1, KEY_ERR_ADDRESS_RANGE},
                      RangeCase{"byte at 0xFFFF", 0xFFFF, -1, KEY_ERR_ADDRESS_RANGE},
                      RangeCase{"byte at -1", -1, -1, KEY_ERR_ADDRESS_RANGE}));

// ---- Answers and failures -----------------------------------------------

TEST_F(CommandTest, TypeQueryStoresAnswerByteZeroWhateverItIs) {
  // 0x80 and 0xFF must come back as 128 and 255, not -128 and -1.
  for (std::uint8_t type : {0, 3, 0x80, 0xFF}) {
    key.type = type;
    std::int32_t got = -12345;
    ASSERT_EQ(QueryKeyType(&got, path), KEY_SUCCESS);
    EXPECT_EQ(got, type) << "zero-extended";
  }
}

TEST_F(CommandTest, RefusedPasswordIsReportedByBothWrites) {
  // The model gets a different password, and memory is filled with 0xEE, so any write that slipped
  // through would show in 320 to 328: the block at 320 to 327 and the byte at 328.
  KeyModelSetPassword(&key, 0x11111111, 0x22222222);
  std::memset(key.memory, 0xEE, sizeof key.memory);
  EXPECT_EQ(WriteKeyBlock(kData, 320, 8, kPassword, path), KEY_ERR_DEVICE_REFUSED);
  EXPECT_EQ(WriteKeyByte(0xEF, 328, kPassword, path), KEY_ERR_DEVICE_REFUSED);
  for (int a = 320; a < 329; ++a) EXPECT_EQ(key.memory[a], 0xEE) << "at " << a;
}

// The two writes look at different answer bytes and opposite values; a key
// whose answers are forced shows which byte each one judges.
struct AnswerCase {
  // The answer bytes the simulated key is forced to return.
  std::uint8_t byte0, byte1;
  int block_result, byte_result;
};

class AnswerBytes : public KeyTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerBytes, EachWriteJudgesItsOwnByte) {
  const auto c = GetParam();
  sim::Interface(kKeyPath)->answer_override = {c.byte0, c.byte1};
  EXPECT_EQ(WriteKeyBlock(kData, 0, 8, kPassword, path), c.block_result);
  EXPECT_EQ(WriteKeyByte(1, 0, kPassword, path), c.byte_result);
}

// Per the table, the block write succeeds only when byte 0 is 0 (0x80 is refused), and the byte
// write only when byte 1 is 1 (2 is refused).
INSTANTIATE_TEST_SUITE_P(Table, AnswerBytes,
                         ::testing::Values(AnswerCase{0, 1, KEY_SUCCESS, KEY_SUCCESS},
                                           AnswerCase{1, 1, KEY_ERR_DEVICE_REFUSED, KEY_SUCCESS},
                                           AnswerCase{0, 0, KEY_SUCCESS, KEY_ERR_DEVICE_REFUSED},
                                           AnswerCase{1, 0, KEY_ERR_DEVICE_REFUSED,
                                                      KEY_ERR_DEVICE_REFUSED},
                                           AnswerCase{0, 2, KEY_SUCCESS, KEY_ERR_DEVICE_REFUSED},
                                           AnswerCase{0x80, 1, KEY_ERR_DEVICE_REFUSED, KEY_SUCCESS}));

struct ChannelFailureCase {
  // The simulated operation made to fail, for all three commands in turn.
  unsigned failing;
  int query, byte_write, block_write;
  bool request_reached_key;  // only the answer was lost
};

class ChannelFailures : public KeyTest, public ::testing::WithParamInterface<ChannelFailureCase> {};

TEST_P(ChannelFailures, MapToTheirCodesAndCloseTheKey) {
  const auto c = GetParam();
  sim::Interface(kKeyPath)->failing = c.failing;
  std::int32_t type = 99;
  // A lost answer is reported differently: the query gives REQUEST_FAILED, the two writes
  // RESPONSE_FAILED.
  EXPECT_EQ(QueryKeyType(&type, path), c.query);
  EXPECT_EQ(type, 99) << "a failed query must not store a type";
  EXPECT_EQ(WriteKeyByte(1, 0, kPassword, path), c.byte_write);
  EXPECT_EQ(WriteKeyBlock(kData, 0, 8, kPassword, path), c.block_write);
  // When only the answer is lost, the block write still stored 'D' at address 0 after the byte
  // write; otherwise address 0 must still hold 0.
  EXPECT_EQ(key.memory[0], c.request_reached_key ? 'D' : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChannelFailures,
    ::testing::Values(
        ChannelFailureCase{sim::kOpSetFeature, KEY_ERR_REQUEST_FAILED, KEY_ERR_REQUEST_FAILED,
                           KEY_ERR_REQUEST_FAILED, false},
        ChannelFailureCase{sim::kOpGetFeature, KEY_ERR_REQUEST_FAILED, KEY_ERR_RESPONSE_FAILED,
                           KEY_ERR_RESPONSE_FAILED, true},
        ChannelFailureCase{sim::kOpOpen, KEY_ERR_NO_KEY, KEY_ERR_NO_KEY, KEY_ERR_NO_KEY, false},
        ChannelFailureCase{sim::kOpCaps, KEY_ERR_NO_KEY, KEY_ERR_NO_KEY, KEY_ERR_NO_KEY, false}));

TEST_F(CommandTest, EveryCommandOpensAndClosesTheKeyItself) {
  std::int32_t type;
  ASSERT_EQ(QueryKeyType(&type, path), KEY_SUCCESS);
  ASSERT_EQ(WriteKeyByte(1, 0, kPassword, path), KEY_SUCCESS);
  ASSERT_EQ(WriteKeyBlock(kData, 0, 8, kPassword, path), KEY_SUCCESS);
  const std::vector<std::string> one_command = {"CreateFileA", "HidD_SetFeature",
                                                "HidD_GetFeature", "CloseHandle"};
  std::vector<std::string> expected;
  // The open, set, get and close sequence, expected three times over: no command reuses another's
  // handle.
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), one_command.begin(), one_command.end());
  EXPECT_EQ(CallNames({"CreateFileA", "HidD_SetFeature", "HidD_GetFeature", "CloseHandle"}),
            expected);
}

TEST_F(CommandTest, WrongIdsAtThePathMeanNoKey) {
  // A product id that is not the key's at the right path counts as no key, and no report is sent.
  sim::Interface(kKeyPath)->product = 0x8763;
  std::int32_t type;
  EXPECT_EQ(QueryKeyType(&type, path), KEY_ERR_NO_KEY);
  EXPECT_EQ(WriteKeyBlock(kData, 0, 8, kPassword, path), KEY_ERR_NO_KEY);
  EXPECT_TRUE(SentReports().empty());
}

}  // namespace

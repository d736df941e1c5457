// The write password: its hexadecimal words and their bytes in a request.
#include <gtest/gtest.h>

#include <cstdint>

#include "writer/password.h"

namespace {

struct HexCase {
  const char* text;
  std::uint32_t value;
};

class ParseHexWordTable : public ::testing::TestWithParam<HexCase> {};

TEST_P(ParseHexWordTable, GivesTheWordsValue) {
  EXPECT_EQ(ParseHexWord(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseHexWordTable,
    ::testing::Values(HexCase{"1a", 0x1A}, HexCase{"1A", 0x1A},
                      // "x" is no digit: it counts as 0 but still takes a position.
                      HexCase{"0x1A", 0x1A}, HexCase{"x1", 0x01}, HexCase{"1x", 0x10},
                      HexCase{"G", 0}, HexCase{"", 0}, HexCase{"3A7C5E91", 0x3A7C5E91},
                      HexCase{"3a7c5e91", 0x3A7C5E91}, HexCase{"FFFFFFFF", 0xFFFFFFFF},
                      // Only the last eight characters carry weight.
                      HexCase{"123456789", 0x23456789}, HexCase{"F00000000", 0},
                      // Bytes above 0x7F are negative as signed chars: digit 0.
                      HexCase{"\xC1" "1", 0x01}, HexCase{"1\xE6", 0x10},
                      // Bit 5 cleared only above 0x3F: "`" (0x60) becomes "@", not a digit.
                      HexCase{"`", 0}, HexCase{"g1", 0x01}));

TEST(ParseHexWord, NinthCharacterFromTheEndMeetsWeightZero) {
  EXPECT_EQ(ParseHexWord("123456789"), ParseHexWord("23456789"));
  EXPECT_EQ(ParseHexWord("ABCDEF0123456789"), ParseHexWord("23456789"));
}

TEST(PasswordToBytes, HighWordThenLowWordMostSignificantByteFirst) {
  unsigned char bytes[8] = {};
  PasswordToBytes("3A7C5E91", "3A7C5E91", bytes);
  const unsigned char expected[8] = {0x3A, 0x7C, 0x5E, 0x91, 0x3A, 0x7C, 0x5E, 0x91};
  EXPECT_EQ(0, memcmp(bytes, expected, 8));

  PasswordToBytes("01020304", "a0b0c0d", bytes);
  const unsigned char mixed[8] = {0x01, 0x02, 0x03, 0x04, 0x0A, 0x0B, 0x0C, 0x0D};
  EXPECT_EQ(0, memcmp(bytes, mixed, 8));
}

}  // namespace

// Report lengths as HidP_GetCaps gives them, read from the descriptors of
// several kinds of device, and descriptors the port must refuse.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/linux/report_descriptor.h"
#include "tests/support/fake_hidraw.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The boot keyboard of HID 1.11 appendix E.6: 8 input bytes (modifiers,
// reserved, 6 keys), 1 output byte (5 LEDs, 3 bits padding).
const Bytes kBootKeyboard = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00,
    0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01,
    0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01,
    0x75, 0x03, 0x91, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07,
    0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0};

// A keyboard with media keys: report 1 the keyboard (8 bytes), report 2 a
// 16-bit consumer control usage, in two top-level collections.
const Bytes kKeyboardWithMediaKeys = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x01, 0x05, 0x07, 0x75, 0x01, 0x95, 0x08,
    0x81, 0x02, 0x75, 0x08, 0x95, 0x07, 0x81, 0x00, 0xC0,
    0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x02, 0x75, 0x10, 0x95, 0x01, 0x81, 0x00,
    0xC0};

// A UPS-like power device: many small feature reports, the longest (ID 7)
// made of two main items: 4 x 8 bits and 3 x 4 bits = 44 bits, 6 bytes.
const Bytes kPowerDevice = {
    0x05, 0x84, 0x09, 0x04, 0xA1, 0x01,
    0x85, 0x01, 0x75, 0x08, 0x95, 0x01, 0xB1, 0x02,
    0x85, 0x07, 0x75, 0x08, 0x95, 0x04, 0xB1, 0x02, 0x75, 0x04, 0x95, 0x03, 0xB1, 0x02,
    0x85, 0x03, 0x75, 0x10, 0x95, 0x01, 0x81, 0x02, 0xB1, 0x02,
    0xC0};

// Push and Pop: the 16-bit size pushed before an 8-bit detour is restored,
// so the last feature item counts 16 bits per field again.
const Bytes kPushPop = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x10, 0x95, 0x02,
    0xA4,                          // Push (size 16, count 2)
    0x75, 0x08, 0x95, 0x05, 0xB1, 0x02,  // 40 bits
    0xB4,                          // Pop
    0xB1, 0x02,                    // 32 bits again: 72 bits in all, 9 bytes
    0xC0};

// A long item (tag 0x20, 3 data bytes) in the middle is stepped over, and a
// 4-byte Report Count and a usage that names its own page are read.
const Bytes kLongItemAndWideData = {
    0x05, 0x01, 0x0B, 0x05, 0x00, 0x0C, 0x00,  // Usage 0x000C0005 (page 0x0C)
    0xA1, 0x01, 0xFE, 0x03, 0x20, 0xB1, 0xB1, 0xB1, 0x75, 0x08,
    0x97, 0x21, 0x00, 0x00, 0x00,  // Report Count (33), 4 data bytes
    0x91, 0x02, 0xC0};

struct LengthCase {
  const char* device;
  Bytes descriptor;
  std::uint16_t input, output, feature, usage_page, usage, collections;
};

class DescriptorLengths : public testing::TestWithParam<LengthCase> {};

TEST_P(DescriptorLengths, AsHidPGetCapsGivesThem) {
  const LengthCase& c = GetParam();
  ReportLengths lengths;
  DescriptorError error;
  ASSERT_TRUE(ParseReportDescriptor(c.descriptor.data(), c.descriptor.size(), &lengths, &error))
      << DescriptorErrorName(error);
  EXPECT_EQ(lengths.input, c.input);
  EXPECT_EQ(lengths.output, c.output);
  EXPECT_EQ(lengths.feature, c.feature);
  EXPECT_EQ(lengths.usage_page, c.usage_page);
  EXPECT_EQ(lengths.usage, c.usage);
  EXPECT_EQ(lengths.collections, c.collections);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DescriptorLengths,
    testing::Values(
        // Without report IDs Windows still counts one byte for the ID.
        LengthCase{"boot_keyboard", kBootKeyboard, 9, 2, 0, 0x01, 0x06, 1},
        LengthCase{"boot_mouse", MouseDescriptor(), 4, 0, 0, 0x01, 0x02, 2},
        LengthCase{"the_key", KeyDescriptor(), 0, 0, 21, 0xFF00, 0x01, 1},
        LengthCase{"keyboard_with_media_keys", kKeyboardWithMediaKeys, 9, 0, 0, 0x01, 0x06, 2},
        LengthCase{"power_device", kPowerDevice, 3, 0, 7, 0x84, 0x04, 1},
        LengthCase{"push_pop", kPushPop, 0, 0, 10, 0xFF00, 0x01, 1},
        LengthCase{"long_item_and_wide_data", kLongItemAndWideData, 0, 34, 0, 0x0C, 0x05, 1},
        LengthCase{"empty", {}, 0, 0, 0, 0, 0, 0},
        // A zero-count item before the first Report ID makes no report of its
        // own, so the IDs are not mixed; report 1 has 2 bytes.
        LengthCase{"empty_item_before_ids",
                   {0x75, 0x08, 0x95, 0x00, 0xB1, 0x02, 0x85, 0x01, 0x95, 0x02, 0xB1, 0x02},
                   0, 0, 3, 0, 0, 0}),
    [](const testing::TestParamInfo<LengthCase>& info) { return info.param.device; });

struct MalformedCase {
  const char* name;
  Bytes descriptor;
  DescriptorError error;
};

class MalformedDescriptors : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedDescriptors, AreRefusedWithTheReason) {
  const MalformedCase& c = GetParam();
  ReportLengths lengths;
  lengths.feature = 77;  // must survive a refusal
  DescriptorError error = DescriptorError::kNone;
  EXPECT_FALSE(ParseReportDescriptor(c.descriptor.data(), c.descriptor.size(), &lengths, &error));
  EXPECT_EQ(error, c.error) << DescriptorErrorName(error);
  EXPECT_EQ(lengths.feature, 77);
}

INSTANTIATE_TEST_SUITE_P(
    Refused, MalformedDescriptors,
    testing::Values(
        MalformedCase{"short_item_cut_off", {0x05, 0x01, 0x26, 0xFF}, DescriptorError::kTruncated},
        MalformedCase{"four_byte_item_cut_off", {0x97, 0x01, 0x00}, DescriptorError::kTruncated},
        MalformedCase{"long_item_header_cut_off", {0x05, 0x01, 0xFE, 0x04},
                      DescriptorError::kTruncated},
        MalformedCase{"long_item_data_cut_off", {0xFE, 0x04, 0x20, 0x01, 0x02},
                      DescriptorError::kTruncated},
        MalformedCase{"pop_without_push", {0x75, 0x08, 0xB4}, DescriptorError::kPopWithoutPush},
        MalformedCase{"push_five_deep", {0xA4, 0xA4, 0xA4, 0xA4, 0xA4},
                      DescriptorError::kPushTooDeep},
        MalformedCase{"report_id_zero", {0x85, 0x00}, DescriptorError::kReportIdInvalid},
        MalformedCase{"report_id_256", {0x86, 0x00, 0x01}, DescriptorError::kReportIdInvalid},
        MalformedCase{"report_size_257", {0x76, 0x01, 0x01}, DescriptorError::kReportSizeTooLarge},
        MalformedCase{"report_count_12289", {0x96, 0x01, 0x30},
                      DescriptorError::kReportCountTooLarge},
        // 256 bits x 12288 fields would need a length above 65535.
        MalformedCase{"report_too_long", {0x76, 0x00, 0x01, 0x96, 0x00, 0x30, 0xB1, 0x02},
                      DescriptorError::kReportTooLong},
        // Feature bits without an ID, then a report with ID 1.
        MalformedCase{"ids_mixed",
                      {0x75, 0x08, 0x95, 0x01, 0xB1, 0x02, 0x85, 0x01, 0xB1, 0x02},
                      DescriptorError::kMixedReportIds},
        MalformedCase{"end_collection_first", {0xC0}, DescriptorError::kUnbalancedCollection},
        MalformedCase{"collection_left_open", {0x09, 0x01, 0xA1, 0x01, 0xA1, 0x00, 0xC0},
                      DescriptorError::kUnbalancedCollection}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

TEST(ReportDescriptor, EveryCutInsideTheKeyCollectionIsRefused) {
  // Cutting the key's descriptor anywhere after its Collection item starts
  // must never read past the cut: an item cut in two is refused, a cut
  // between items leaves the collection open.
  Bytes full = KeyDescriptor();
  ASSERT_EQ(full[5], 0xA1);
  for (std::size_t cut = 6; cut < full.size(); ++cut) {
    Bytes part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    ReportLengths lengths;
    DescriptorError error;
    EXPECT_FALSE(ParseReportDescriptor(part.data(), part.size(), &lengths, &error)) << cut;
  }
}

}  // namespace

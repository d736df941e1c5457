// The descriptors as a host and FunctionFS read them: the report descriptor
// through the Linux port's own parser, the HID descriptor that points at it,
// and the blobs written to ep0, walked with the kernel's rules for them.
#include <gtest/gtest.h>

#include <linux/usb/functionfs.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gadget/usb_descriptors.h"
#include "platform/linux/report_descriptor.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t Le32At(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
std::uint16_t Le16At(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Bits of each feature report, by report ID: a walk over the short items
// independent of the port's parser, to see both reports, not only the
// longest one.
std::map<unsigned, unsigned> FeatureBitsById(const Bytes& d) {
  std::map<unsigned, unsigned> bits;
  unsigned size = 0, count = 0, id = 0;
  for (std::size_t i = 0; i < d.size();) {
    const std::uint8_t prefix = d[i];
    unsigned n = prefix & 3;
    if (n == 3) n = 4;
    unsigned value = 0;
    for (unsigned k = 0; k < n; ++k) value |= unsigned{d[i + 1 + k]} << (8 * k);
    switch (prefix & 0xFC) {
      case 0x74: size = value; break;   // Report Size
      case 0x94: count = value; break;  // Report Count
      case 0x84: id = value; break;     // Report ID
      case 0xB0: bits[id] += size * count; break;  // Feature
      default: break;
    }
    i += 1 + n;
  }
  return bits;
}

TEST(KeyReportDescriptor, GivesTheLengthsTheLibraryNeeds) {
  const Bytes& d = KeyReportDescriptor();
  ReportLengths lengths;
  DescriptorError error;
  ASSERT_TRUE(ParseReportDescriptor(d.data(), d.size(), &lengths, &error)) << DescriptorErrorName(error);
  EXPECT_EQ(lengths.feature, 21);  // FeatureReportByteLength: a block write of 8 bytes fits
  EXPECT_EQ(lengths.input, 0);
  EXPECT_EQ(lengths.output, 0);
  EXPECT_EQ(lengths.usage_page, 0xFF00);
  EXPECT_EQ(lengths.usage, 1);

  // Both the request (2) and the answer (1) are 20 data bytes, 21 with the ID.
  std::map<unsigned, unsigned> expected = {{1, 160}, {2, 160}};
  EXPECT_EQ(FeatureBitsById(d), expected);
}

TEST(KeyHidDescriptor, NamesTheReportDescriptorAndItsLength) {
  Bytes h = KeyHidDescriptor();
  ASSERT_EQ(h.size(), 9u);
  EXPECT_EQ(h[0], 9);
  EXPECT_EQ(h[1], 0x21);
  EXPECT_EQ(Le16At(h, 2), 0x0111);
  EXPECT_EQ(h[5], 1);     // one class descriptor
  EXPECT_EQ(h[6], 0x22);  // a report descriptor
  EXPECT_EQ(Le16At(h, 7), KeyReportDescriptor().size());
}

// One speed's descriptors, as FunctionFS checks them: the sizes it accepts
// per type, and the counts.
enum class Speed { kFull, kHigh, kSuper };

void CheckOneSpeed(const Bytes& blob, std::size_t* at, std::uint32_t count, Speed speed) {
  SCOPED_TRACE(speed == Speed::kFull ? "full speed" : speed == Speed::kHigh ? "high speed" : "SuperSpeed");
  std::vector<std::uint8_t> types;
  for (std::uint32_t n = 0; n < count; ++n) {
    ASSERT_LT(*at + 1, blob.size());
    const std::uint8_t length = blob[*at];
    const std::uint8_t type = blob[*at + 1];
    ASSERT_LE(*at + length, blob.size());
    const Bytes d(blob.begin() + *at, blob.begin() + *at + length);
    types.push_back(type);
    if (type == 0x04) {
      ASSERT_EQ(length, 9);
      EXPECT_EQ(d[4], 1);     // one endpoint
      EXPECT_EQ(d[5], 0x03);  // HID class
      EXPECT_EQ(d[6], 0);     // no boot subclass: the key is no keyboard or mouse
      EXPECT_EQ(d[8], 1);     // string 1
    } else if (type == 0x21) {
      EXPECT_EQ(d, KeyHidDescriptor());
    } else if (type == 0x05) {
      ASSERT_EQ(length, 7);
      EXPECT_EQ(d[2], 0x81);  // IN, number 1
      EXPECT_EQ(d[3], 0x03);  // interrupt
      const std::uint16_t packet = Le16At(d, 4);
      EXPECT_GT(packet, 0);
      EXPECT_LE(packet, 64);  // the most an interrupt endpoint has at full speed
      EXPECT_GE(d[6], 1);
      if (speed != Speed::kFull) {
        EXPECT_LE(d[6], 16);  // 2^(n-1) microframes
      }
    } else if (type == 0x30) {
      ASSERT_EQ(length, 6);
      EXPECT_EQ(d[2], 0);  // no burst
      EXPECT_EQ(Le16At(d, 4), 64) << "bytes per interval: the endpoint's packet";
    }
    *at += length;
  }
  // The HID descriptor between the interface and its endpoint, where hosts
  // look for it; at SuperSpeed the companion right after the endpoint.
  std::vector<std::uint8_t> want = {0x04, 0x21, 0x05};
  if (speed == Speed::kSuper) want.push_back(0x30);
  EXPECT_EQ(types, want);
}

TEST(FunctionFsDescriptors, AreAWholeV2BlobForEachSpeed) {
  const Bytes blob = FunctionFsDescriptors();
  ASSERT_GE(blob.size(), 24u);
  EXPECT_EQ(Le32At(blob, 0), 3u);  // FUNCTIONFS_DESCRIPTORS_MAGIC_V2
  EXPECT_EQ(Le32At(blob, 4), blob.size());
  EXPECT_EQ(Le32At(blob, 8), std::uint32_t{FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC |
                                           FUNCTIONFS_HAS_SS_DESC});
  const std::uint32_t fs_count = Le32At(blob, 12);
  const std::uint32_t hs_count = Le32At(blob, 16);
  const std::uint32_t ss_count = Le32At(blob, 20);
  std::size_t at = 24;
  CheckOneSpeed(blob, &at, fs_count, Speed::kFull);
  CheckOneSpeed(blob, &at, hs_count, Speed::kHigh);
  CheckOneSpeed(blob, &at, ss_count, Speed::kSuper);
  EXPECT_EQ(at, blob.size()) << "FunctionFS refuses bytes after the last descriptor";
}

TEST(FunctionFsStrings, HoldTheInterfaceNameInUsEnglishAndNothingElse) {
  const Bytes blob = FunctionFsStrings();
  ASSERT_GE(blob.size(), 18u);
  EXPECT_EQ(Le32At(blob, 0), 2u);  // FUNCTIONFS_STRINGS_MAGIC
  EXPECT_EQ(Le32At(blob, 4), blob.size());
  EXPECT_EQ(Le32At(blob, 8), 1u);   // strings: at least the highest index the descriptors use
  EXPECT_EQ(Le32At(blob, 12), 1u);  // languages
  EXPECT_EQ(Le16At(blob, 16), 0x0409);
  const std::string rest(blob.begin() + 18, blob.end());
  EXPECT_EQ(rest, std::string(KEY_INTERFACE_NAME) + '\0');
}

}  // namespace

// Reading a HID report descriptor for the figures HidP_GetCaps gives: the
// byte lengths of the longest input, output and feature report, and the
// usage of the first top-level collection.
#pragma once

#include <cstddef>
#include <cstdint>

enum class DescriptorError {
  kNone,
  kTruncated,           // an item's data runs past the end
  kPopWithoutPush,      // Pop with nothing pushed
  kPushTooDeep,         // more Push items outstanding than the kernel allows
  kReportIdInvalid,     // Report ID 0 (reserved) or above 255
  kReportSizeTooLarge,  // Report Size above 256 bits
  kReportCountTooLarge, // Report Count above 12288
  kReportTooLong,       // a report longer than a 16-bit length can say
  kMixedReportIds,      // reports both with and without a report ID
  kUnbalancedCollection // End Collection without Collection, or one left open
};

// Lengths are in bytes and count the report ID byte, which Windows always
// counts, also for devices that use no report IDs. 0: no report of the kind.
struct ReportLengths {
  std::uint16_t input = 0;
  std::uint16_t output = 0;
  std::uint16_t feature = 0;
  std::uint16_t usage = 0;       // of the first top-level collection
  std::uint16_t usage_page = 0;
  std::uint16_t collections = 0; // every Collection item, nested ones too
};

// False (and *error says why) for a descriptor the kernel or Windows would
// refuse; *out is then left as it was.
bool ParseReportDescriptor(const std::uint8_t* data, std::size_t size, ReportLengths* out,
                           DescriptorError* error);

const char* DescriptorErrorName(DescriptorError error);

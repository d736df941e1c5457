// The Linux port's report descriptor parser on any bytes a device may give.
#include <cstring>

#include "fuzz/fuzz_input.h"
#include "platform/linux/report_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ReportLengths lengths;
  lengths.feature = 0x1234;  // must stay when the descriptor is refused
  DescriptorError error = DescriptorError::kTruncated;
  const bool ok = ParseReportDescriptor(data, size, &lengths, &error);
  FUZZ_CHECK(ok == (error == DescriptorError::kNone));
  FUZZ_CHECK(DescriptorErrorName(error) != nullptr);
  if (!ok) {
    FUZZ_CHECK(lengths.feature == 0x1234);
    return 0;
  }
  // A report of any kind is its ID byte and at least one byte of data.
  for (std::uint16_t length : {lengths.input, lengths.output, lengths.feature})
    FUZZ_CHECK(length == 0 || length >= 2);
  // The same bytes always read the same.
  ReportLengths again;
  FUZZ_CHECK(ParseReportDescriptor(data, size, &again, nullptr));
  FUZZ_CHECK(std::memcmp(&again, &lengths, sizeof again) == 0);
  return 0;
}

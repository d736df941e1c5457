// Request reports as the library sends them (report ID 2, the command, its
// fields, zeros up to 21 bytes), and the SETUP packets that carry them.
#pragma once

#include <endian.h>
#include <linux/usb/ch9.h>

#include <cstdint>
#include <string>
#include <vector>

namespace gadget_test {

inline const std::vector<std::uint8_t> kPassword = {0x3A, 0x7C, 0x5E, 0x91, 0x3A, 0x7C, 0x5E, 0x91};

inline std::vector<std::uint8_t> BlockWrite(unsigned address, const std::string& data,
                                            const std::vector<std::uint8_t>& password = kPassword) {
  // Filled in place: GCC 12 at -O2 misreads inserts into a short vector as
  // out of bounds (-Warray-bounds).
  std::vector<std::uint8_t> r(21, 0);
  r[0] = 0x02;
  r[1] = 0x13;
  r[2] = static_cast<std::uint8_t>((address >> 7) & 0xFE);
  r[3] = static_cast<std::uint8_t>(address & 0xFF);
  r[4] = static_cast<std::uint8_t>(data.size());
  std::size_t at = 5;
  for (std::uint8_t byte : password) if (at < r.size()) r[at++] = byte;
  for (char byte : data) if (at < r.size()) r[at++] = static_cast<std::uint8_t>(byte);
  return r;
}

inline std::vector<std::uint8_t> TypeQuery() {
  std::vector<std::uint8_t> r = {0x02, 0x05};
  r.resize(21, 0);
  return r;
}

inline usb_ctrlrequest ControlSetup(std::uint8_t type, std::uint8_t request, std::uint16_t value,
                             std::uint16_t index, std::uint16_t length) {
  usb_ctrlrequest s;
  s.bRequestType = type;
  s.bRequest = request;
  s.wValue = htole16(value);
  s.wIndex = htole16(index);
  s.wLength = htole16(length);
  return s;
}

// HIDIOCSFEATURE / HidD_SetFeature of the request, HIDIOCGFEATURE /
// HidD_GetFeature of the answer, 21 bytes each.
inline usb_ctrlrequest SetRequestReport(std::uint16_t length = 21) {
  return ControlSetup(0x21, 0x09, 0x0302, 0, length);
}
inline usb_ctrlrequest GetAnswerReport(std::uint16_t length = 21) {
  return ControlSetup(0xA1, 0x01, 0x0301, 0, length);
}

}  // namespace gadget_test

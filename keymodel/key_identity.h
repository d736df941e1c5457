// Who the key is to a host, for everything that plays it: the simulated
// machine, the virtual key, the USB gadget and the Wine test hid.dll. The
// library keeps its own copy of these facts (key/key_codes.h), so that a
// mistake in one is caught by the other rather than shared; what a request
// holds is named once, in key_protocol.h.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint16_t KEY_MODEL_VENDOR_ID = 0x3689;
constexpr std::uint16_t KEY_MODEL_PRODUCT_ID = 0x8762;

// A request arrives as feature report 2 and its answer leaves as feature
// report 1; each has 20 data bytes after its report ID, so a host sees
// 21-byte feature reports (FeatureReportByteLength).
constexpr std::uint8_t KEY_REPORT_REQUEST = 2;
constexpr std::uint8_t KEY_REPORT_ANSWER = 1;
constexpr std::size_t KEY_REPORT_DATA = 20;
constexpr std::size_t KEY_REPORT_LENGTH = KEY_REPORT_DATA + 1;

// The write password is two 32-bit words, each sent most significant byte
// first, the high word before the low one. A new key has 3A7C5E91 3A7C5E91.
constexpr std::size_t KEY_MODEL_PASSWORD_LENGTH = 8;
constexpr std::uint32_t KEY_MODEL_PASSWORD_HIGH = 0x3A7C5E91;
constexpr std::uint32_t KEY_MODEL_PASSWORD_LOW = 0x3A7C5E91;

constexpr std::uint8_t KeyModelPasswordByte(std::uint32_t high, std::uint32_t low,
                                            std::size_t index) {
  const std::uint32_t word = index < 4 ? high : low;
  return static_cast<std::uint8_t>(word >> (24 - 8 * (index % 4)));
}

// Byte `index` of a new key's password.
constexpr std::uint8_t KeyModelNewPasswordByte(std::size_t index) {
  return KeyModelPasswordByte(KEY_MODEL_PASSWORD_HIGH, KEY_MODEL_PASSWORD_LOW, index);
}

// Control of the test hid.dll: which of Wine's HID interfaces it presents as
// the key, the key model behind it, and the requests the key received.
#pragma once

#include <cstddef>
#include <cstdint>

#include "keymodel/key_model.h"

#ifdef KEYURL_TEST_HID_BUILDING
#define TEST_HID_API extern "C" __declspec(dllexport)
#else
#define TEST_HID_API extern "C" __declspec(dllimport)
#endif

// Feature report length the presented key declares (report ID included). It
// must hold a block write of 8 data bytes, as the key's own reports do.
constexpr std::size_t TEST_KEY_FEATURE_LENGTH = 33;
static_assert(TEST_KEY_FEATURE_LENGTH >= KEY_REPORT_LENGTH);
constexpr std::size_t TEST_KEY_LOG_SIZE = 256;

struct TestKeyReport {
  std::uint8_t bytes[TEST_KEY_FEATURE_LENGTH];
};

// Present the Wine HID interface with these real IDs as the key (with
// KEY_MODEL_VENDOR_ID and KEY_MODEL_PRODUCT_ID). vendor 0 presents none. The environment variable
// KEYURL_TEST_KEY ("845e:0001") sets the same at load time, and
// KEYURL_TEST_KEY_TYPE and KEYURL_TEST_KEY_PASSWORD set up the model.
TEST_HID_API void TestKeyPresent(std::uint16_t vendor, std::uint16_t product);
// A fresh key: empty memory, type 0, the library's write password, no log.
TEST_HID_API void TestKeyReset();
// Runs fn on the model while no feature report is being handled.
TEST_HID_API void TestKeyWithModel(void (*fn)(KeyModel* model, void* context), void* context);
// Copies up to max logged request reports, oldest first; returns how many
// requests the key received in all.
TEST_HID_API std::size_t TestKeyRequests(TestKeyReport* out, std::size_t max);

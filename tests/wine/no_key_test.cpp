// SetWebAddr under Wine with no key: only Wine's own HID devices (its virtual
// mouse and keyboard) are present, and Wine's own hid.dll answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "keyurl.h"
#include "tests/wine/wine_support.h"

namespace {

// Discovery has something to pass over: Wine lists HID devices that open and
// report attributes, none of them the key.
TEST(WineWithoutKey, ListsHidDevicesThatOpenAndAreNotTheKey) {
  const auto interfaces = ListHidInterfaces();
  int wine_devices = 0;
  for (const auto& hid : interfaces) {
    EXPECT_FALSE(hid.vendor == 0x3689 && hid.product == 0x8762) << hid.path;
    if (hid.opened && hid.vendor == kWineHidVendor) ++wine_devices;
  }
  EXPECT_GE(wine_devices, 1) << "Wine listed " << interfaces.size() << " HID interfaces";
  EXPECT_EQ(GetSystemMetrics(SM_CLEANBOOT), 0);
}

struct NoKeyCase {
  const char* name;
  std::string url;
};

class SetWebAddrWithoutKey : public ::testing::TestWithParam<NoKeyCase> {};

// Every URL the key would take ends the same way when no key is there: 0, the
// write failure message, and a path buffer that stays empty. MessageBoxA
// returns at once here (no display), so the call returns.
TEST_P(SetWebAddrWithoutKey, FailsWithWriteFailureMessageAndLeavesPathEmpty) {
  const std::string expected = Cp936(kWriteFailureText);
  ASSERT_EQ(expected.size(), 37u);

  char path[260];
  std::memset(path, 'Z', sizeof path);
  path[0] = '\0';
  char message[64];
  std::memset(message, 0x5A, sizeof message);

  EXPECT_EQ(SetWebAddr(GetParam().url.c_str(), path, message), 0);
  EXPECT_EQ(std::string(message, expected.size()), expected);
  EXPECT_EQ(path[0], '\0');
  // Nothing was written into the buffer beyond its terminator either.
  EXPECT_EQ(std::string(path + 1, sizeof path - 1), std::string(sizeof path - 1, 'Z'));
  // The message buffer past the terminator is untouched.
  EXPECT_EQ(message[expected.size()], 0x5A);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, SetWebAddrWithoutKey,
    ::testing::Values(NoKeyCase{"Twenty", "http://example.com/a"}, NoKeyCase{"Empty", ""},
                      NoKeyCase{"Longest", std::string(165, 'u')}),
    [](const auto& info) { return std::string(info.param.name); });

// A path that names one of Wine's real HID devices is tried as given and
// refused for its IDs; the buffer keeps the caller's path.
TEST(SetWebAddrWithWinePath, RefusesADeviceWithOtherIds) {
  std::string wine_path;
  for (const auto& hid : ListHidInterfaces())
    if (hid.opened && hid.vendor == kWineHidVendor) wine_path = hid.path;
  ASSERT_FALSE(wine_path.empty());

  char path[260];
  ASSERT_LT(wine_path.size(), sizeof path);
  std::strcpy(path, wine_path.c_str());
  char message[64] = {};
  EXPECT_EQ(SetWebAddr("http://example.com/a", path, message), 0);
  EXPECT_EQ(std::string(message), Cp936(kWriteFailureText).c_str());
  EXPECT_EQ(std::string(path), wine_path);
}

// The version resource as Windows' version API reads it from the loaded DLL.
TEST(KeyurlDll, CarriesVersionResource) {
  char dll[MAX_PATH];
  const DWORD n = GetModuleFileNameA(GetModuleHandleA("keyurl.dll"), dll, MAX_PATH);
  ASSERT_GT(n, 0u);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(dll, &ignored);
  ASSERT_GT(size, 0u);
  std::string data(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoA(dll, 0, size, data.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
  EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(KEYURL_VERSION_MAJOR << 16 | KEYURL_VERSION_MINOR));

  char* name = nullptr;
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\StringFileInfo\\040904B0\\OriginalFilename",
                             reinterpret_cast<void**>(&name), &length));
  EXPECT_STREQ(name, "keyurl.dll");
}

}  // namespace

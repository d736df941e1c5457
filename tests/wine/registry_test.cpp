// Discovery's registry fallback against Wine's registry. The fallback runs
// only when SetupDi cannot list the present HID interfaces, which Wine always
// can; so the two registry functions are called directly, from the library's
// own objects linked into this program, on device class subkeys this test
// creates and removes again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "key/discovery.h"
#include "platform/winapi.h"

namespace {

constexpr const char* kControlSet = "SYSTEM\\ControlSet001";
constexpr const char* kGuid = "{4d1e55b2-f16f-11cf-88cb-001111000030}";

bool KeyExists(const char* subkey) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Creates the device class location with the given subkeys, in the given
// order, and takes it all away again afterwards: the whole control set when
// the prefix had none (a fresh Wine prefix has none), else only the subkeys.
class DeviceClassRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    control_set_was_there_ = KeyExists(kControlSet);
    ASSERT_FALSE(KeyExists(KEY_REGISTRY_LOCATION))
        << "left over from an earlier run; the prefix is copied fresh for every run";
  }

  void TearDown() override {
    if (!control_set_was_there_) {
      RegDeleteTreeA(HKEY_LOCAL_MACHINE, kControlSet);
    } else {
      for (const auto& name : created_) {
        const std::string full = std::string(KEY_REGISTRY_LOCATION) + "\\" + name;
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, full.c_str());
      }
    }
    EXPECT_FALSE(KeyExists(KEY_REGISTRY_LOCATION));
  }

  void Create(const std::vector<std::string>& subkeys) {
    HKEY location;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, KEY_REGISTRY_LOCATION, 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &location, nullptr),
              ERROR_SUCCESS);
    for (const auto& name : subkeys) {
      HKEY sub;
      ASSERT_EQ(RegCreateKeyExA(location, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                &sub, nullptr),
                ERROR_SUCCESS)
          << name;
      RegCloseKey(sub);
      created_.push_back(name);
    }
    RegCloseKey(location);
  }

  // GetRegistryKeyPath for index 0, 1, ... until it finds nothing.
  std::vector<std::string> PathsFound() {
    std::vector<std::string> paths;
    HKEY location;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, KEY_REGISTRY_LOCATION, 0,
                            KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, &location),
              ERROR_SUCCESS);
    for (int index = 0; index < 16; ++index) {
      char path[300] = "untouched";
      if (GetRegistryKeyPath(location, index, path) == 0) break;
      paths.push_back(path);
    }
    RegCloseKey(location);
    return paths;
  }

  bool control_set_was_there_ = false;
  std::vector<std::string> created_;
};

std::string Subkey(const std::string& rest) { return "##?#" + rest + "#" + kGuid; }
std::string Path(const std::string& rest) { return "\\\\?\\" + rest + "#" + kGuid; }

struct RegistryCase {
  const char* name;
  std::vector<std::string> subkeys;  // in the order they are created
  std::vector<std::string> paths;    // what index 0, 1, ... find
};

class RegistryPaths : public DeviceClassRegistry,
                      public ::testing::WithParamInterface<RegistryCase> {};

TEST_P(RegistryPaths, FoundInTheRegistrysOrder) {
  Create(GetParam().subkeys);
  EXPECT_EQ(PathsFound(), GetParam().paths);
}

const std::string kLongRest = "HID#Vid_3689&Pid_8762#" + std::string(180, 'z');

INSTANTIATE_TEST_SUITE_P(
    Wine, RegistryPaths,
    ::testing::Values(
        // Wine hands subkeys out sorted without regard to case, not in the
        // order they were created; the hardware ID matches in any case; the
        // first four characters of a name are not looked at.
        RegistryCase{"SortedCaseInsensitively",
                     {Subkey("HID#Vid_3689&Pid_8762#b&2"), Subkey("HID#Vid_845e&Pid_0001#0"),
                      Subkey("hid#vid_3689&pid_8762#A&1"), "XYZ#HID#VID_3689&PID_8762#c",
                      Subkey("USB#Vid_3689&Pid_8762#5")},
                     {Path("hid#vid_3689&pid_8762#A&1"), Path("HID#Vid_3689&Pid_8762#b&2"),
                      "\\\\?\\HID#VID_3689&PID_8762#c"}},
        RegistryCase{"OtherDevicesOnly",
                     {Subkey("HID#Vid_845e&Pid_0001#0"), Subkey("HID#Vid_3689&Pid_8763#1")},
                     {}},
        // The first name may be 259 characters long; every later one only
        // 199, so a longer name ends the search there.
        RegistryCase{"LongNameEndsTheSearchAfterTheFirst",
                     {Subkey("HID#Vid_3689&Pid_8762#a"), Subkey(kLongRest),
                      Subkey("HID#Vid_3689&Pid_8762#~")},
                     {Path("HID#Vid_3689&Pid_8762#a")}},
        RegistryCase{"LongNameFirstIsFound",
                     {Subkey(kLongRest)},
                     {Path(kLongRest)}}),
    [](const auto& info) { return std::string(info.param.name); });

// The registry lists keys that were ever attached; only one that opens and
// carries the key's IDs counts. None of these names a device Wine has, so
// none is counted and the path buffer ends empty.
TEST_F(DeviceClassRegistry, AbsentDevicesAreNotCountedAndPathEndsEmpty) {
  Create({Subkey("HID#Vid_3689&Pid_8762#7&1"), Subkey("HID#Vid_3689&Pid_8762#7&2")});
  ASSERT_EQ(PathsFound().size(), 2u);

  for (int index : {0, 1}) {
    char path[300] = "caller's old contents";
    EXPECT_EQ(FindKeyInRegistry(index, path), 0) << index;
    EXPECT_STREQ(path, "") << index;
  }
}

TEST_F(DeviceClassRegistry, MissingLocationFindsNothing) {
  ASSERT_FALSE(KeyExists(KEY_REGISTRY_LOCATION));
  char path[300] = "caller's old contents";
  EXPECT_EQ(FindKeyInRegistry(0, path), 0);
}

}  // namespace

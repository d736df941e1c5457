// Finding the key: the present HID interfaces, the registry list used when
// they cannot be listed, and the open that checks the key's IDs.
#include "key/discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "key/commands.h"
#include "key/key_codes.h"
#include "keyurl.h"
#include "tests/support/key_fixture.h"

namespace {

using Names = std::vector<std::string>;

constexpr const char* kHidLocation =
    "SYSTEM\\ControlSet001\\Control\\DeviceClasses\\{4d1e55b2-f16f-11cf-88cb-001111000030}";
constexpr const char* kInterfaceSuffix = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";

std::string DevicePath(const std::string& name) { return "\\\\?\\hid#" + name + kInterfaceSuffix; }

// A HID interface that is not the key, or the key's IDs on a device that
// fails some step of the open.
void AddDevice(const std::string& path, std::uint16_t vendor, std::uint16_t product,
               unsigned failing = 0) {
  sim::HidInterface hid;
  hid.path = path;
  hid.vendor = vendor;
  hid.product = product;
  hid.feature_length = 21;
  hid.failing = failing;
  sim::AddInterface(hid);
}

std::size_t Count(const std::string& fn) { return CallsNamed(fn).size(); }

// Paths given to CreateFileA, in order.
Names OpenedPaths() {
  Names paths;
  for (const auto& call : CallsNamed("CreateFileA")) paths.push_back(call.arg);
  return paths;
}

// The key's fixture with the path buffer empty, as a host passes it the
// first time.
class Discovery : public KeyTest {
 protected:
  void SetUp() override {
    KeyTest::SetUp();
    path[0] = '\0';
  }
  // Empties the machine: no interfaces, empty registry.
  void Unplug() { sim::Reset(); }
};

// ---------------------------------------------------------------------------
// The verified open

TEST_F(Discovery, EmptyPathIsFilledAndTheCommandProceeds) {
  std::int32_t type = -1;
  key.type = 7;
  EXPECT_EQ(QueryKeyType(&type, path), KEY_SUCCESS);
  EXPECT_EQ(type, 7);
  EXPECT_STREQ(path, kKeyPath);
  EXPECT_EQ(Count("SetupDiGetClassDevsA"), 1u);

  sim::ClearCalls();
  EXPECT_EQ(WriteKeyBlock(reinterpret_cast<const unsigned char*>("abc"), 330, 3, kPassword, path),
            KEY_SUCCESS);
  EXPECT_EQ(Count("SetupDiGetClassDevsA"), 0u) << "a filled path must not be searched again";
  EXPECT_EQ(Count("GetSystemMetrics"), 0u);
  EXPECT_EQ(OpenedPaths(), Names{kKeyPath});
  EXPECT_EQ(std::memcmp(key.memory + 330, "abc", 3), 0);
}

TEST_F(Discovery, WholeWebAddressWriteSearchesOnce) {
  char message[64] = {};
  EXPECT_EQ(SetWebAddr("http://example.com/a", path, message), 1);
  EXPECT_STREQ(path, kKeyPath);
  EXPECT_EQ(Count("SetupDiGetClassDevsA"), 1u);
  EXPECT_EQ(Count("RegOpenKeyExA"), 0u);
  // The probe of the search and every command's open all name the key.
  for (const auto& opened : OpenedPaths()) EXPECT_EQ(opened, kKeyPath);
  EXPECT_GT(SentReports().size(), 3u);
  EXPECT_EQ(std::memcmp(key.memory + 330, "http://example.com/a", 20), 0);
}

TEST_F(Discovery, NoKeyLeavesPathEmptyAndCommandsSendNothing) {
  Unplug();
  KeyDeviceRecord record;
  EXPECT_FALSE(OpenKey(&record, path));
  EXPECT_STREQ(path, "");

  std::int32_t type = -1;
  EXPECT_EQ(QueryKeyType(&type, path), KEY_ERR_NO_KEY);
  EXPECT_EQ(type, -1);
  EXPECT_EQ(WriteKeyByte(1, 330, kPassword, path), KEY_ERR_NO_KEY);
  EXPECT_EQ(WriteKeyBlock(reinterpret_cast<const unsigned char*>("abc"), 330, 3, kPassword, path),
            KEY_ERR_NO_KEY);
  EXPECT_STREQ(path, "");
  EXPECT_TRUE(SentReports().empty());
  EXPECT_EQ(Count("CreateFileA"), 0u);
  // Each call searched anew, since no path was kept.
  EXPECT_EQ(Count("SetupDiGetClassDevsA"), 4u);
  EXPECT_EQ(Count("RegOpenKeyExA"), 0u) << "the present interfaces were listable";
}

TEST_F(Discovery, GivenPathIsNeverSearchedEvenWhenItNamesNoDevice) {
  const std::string nowhere = DevicePath("vid_3689&pid_8762#gone");
  std::strcpy(path, nowhere.c_str());
  sim::SetInterfaceSetUnobtainable(true);
  sim::AddRegistrySubkey("##?#HID#Vid_3689&Pid_8762#7&1a2b3c4d&0&0000" +
                         std::string(kInterfaceSuffix));
  KeyDeviceRecord record;
  EXPECT_FALSE(OpenKey(&record, path));
  EXPECT_EQ(path, nowhere);
  EXPECT_EQ(CallNames(), Names{"CreateFileA"});

  std::strcpy(path, kKeyPath);
  sim::ClearCalls();
  ASSERT_TRUE(OpenKey(&record, path));
  CloseDeviceRecord(&record);
  EXPECT_EQ(Count("GetSystemMetrics") + Count("SetupDiGetClassDevsA") + Count("RegOpenKeyExA"), 0u);
}

// A device that is not an open key: other IDs, or the key's IDs on a device
// that fails a step of the open.
struct NotAKeyCase {
  const char* name;
  std::uint16_t vendor, product;
  unsigned failing;
};

void PrintTo(const NotAKeyCase& c, std::ostream* os) { *os << c.name; }

// A device at the given path that fails to open or carries other IDs leaves
// nothing open behind it.
class DiscoveryRefusedOpen : public Discovery,
                             public ::testing::WithParamInterface<NotAKeyCase> {};

TEST_P(DiscoveryRefusedOpen, LeavesNothingOpen) {
  const NotAKeyCase& c = GetParam();
  Unplug();
  AddDevice(kKeyPath, c.vendor, c.product, c.failing);
  std::strcpy(path, kKeyPath);
  KeyDeviceRecord record;
  EXPECT_FALSE(OpenKey(&record, path));
  EXPECT_EQ(sim::Live().handles, 0);
  EXPECT_EQ(sim::Live().preparsed, 0);
  EXPECT_EQ(Count("CreateFileA"), 1u);
  if (c.failing == 0) {
    // Opened in full, found to be another device, closed again.
    EXPECT_EQ(Count("CloseHandle"), 1u);
    EXPECT_EQ(Count("HidD_FreePreparsedData"), 1u);
  }
  std::int32_t type = -1;
  EXPECT_EQ(QueryKeyType(&type, path), KEY_ERR_NO_KEY);
  EXPECT_TRUE(SentReports().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DiscoveryRefusedOpen,
    ::testing::Values(
        NotAKeyCase{"OtherVendor", 0x046D, KEY_PRODUCT_ID, 0},
        NotAKeyCase{"OtherProduct", KEY_VENDOR_ID, 0x8763, 0},
        NotAKeyCase{"SwappedIds", KEY_PRODUCT_ID, KEY_VENDOR_ID, 0},
        NotAKeyCase{"OpenFails", KEY_VENDOR_ID, KEY_PRODUCT_ID, sim::kOpOpen},
        NotAKeyCase{"PreparsedFails", KEY_VENDOR_ID, KEY_PRODUCT_ID, sim::kOpPreparsed},
        NotAKeyCase{"AttributesFail", KEY_VENDOR_ID, KEY_PRODUCT_ID, sim::kOpAttributes},
        NotAKeyCase{"CapsFail", KEY_VENDOR_ID, KEY_PRODUCT_ID, sim::kOpCaps}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The present HID interfaces

TEST_F(Discovery, AsksForThePresentHidInterfaces) {
  ASSERT_EQ(FindKey(path, 0), 1);
  const auto sets = CallsNamed("SetupDiGetClassDevsA");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].arg, "") << "no enumerator";
  // flags, window
  EXPECT_EQ(sets[0].num,
            (std::vector<unsigned long long>{DIGCF_PRESENT | DIGCF_DEVICEINTERFACE, 0}));
  // The machine gives a set only for the HID class GUID; any other would
  // have sent the search to the registry.
  EXPECT_EQ(Count("RegOpenKeyExA"), 0u);
  EXPECT_EQ(Count("HidD_GetHidGuid"), 1u);
  for (const auto& call : CallsNamed("SetupDiEnumDeviceInterfaces"))
    EXPECT_EQ(call.num[1], sizeof(SP_DEVICE_INTERFACE_DATA)) << "cbSize";
  EXPECT_EQ(Count("SetupDiDestroyDeviceInfoList"), 1u);
}

TEST_F(Discovery, FoundPathReplacesWhatTheBufferHeld) {
  std::memset(path, 'x', sizeof path - 1);
  ASSERT_EQ(FindKey(path, 0), 1);
  EXPECT_STREQ(path, kKeyPath);
}

// Devices before the key that are not the key, or cannot be opened, are
// passed over and not counted: the key after them is key 0 and there is no
// key 1.
class DiscoveryPassesOver : public Discovery,
                            public ::testing::WithParamInterface<NotAKeyCase> {};

TEST_P(DiscoveryPassesOver, DevicesThatAreNotAnOpenKey) {
  const NotAKeyCase& c = GetParam();
  const std::string before = DevicePath("vid_3689&pid_8762#before");
  const std::string after = DevicePath("vid_3689&pid_8762#after");
  Unplug();
  AddDevice(before, c.vendor, c.product, c.failing);
  sim::AddKey(kKeyPath, &key);
  AddDevice(after, c.vendor, c.product, c.failing);

  EXPECT_EQ(FindKey(path, 0), 1);
  EXPECT_STREQ(path, kKeyPath);
  EXPECT_EQ(OpenedPaths(), (Names{before, kKeyPath})) << "the device before the key was probed";

  sim::ClearCalls();
  char second[260] = {};
  EXPECT_EQ(FindKey(second, 1), 0);
  EXPECT_STREQ(second, "");
  EXPECT_EQ(OpenedPaths(), (Names{before, kKeyPath, after}));
  EXPECT_EQ(Count("SetupDiDestroyDeviceInfoList"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DiscoveryPassesOver,
    ::testing::Values(
        NotAKeyCase{"OtherVendor", 0x046D, KEY_PRODUCT_ID, 0},
        NotAKeyCase{"OtherProduct", KEY_VENDOR_ID, 0xC077, 0},
        NotAKeyCase{"OtherDevice", 0x046D, 0xC077, 0},
        NotAKeyCase{"OpenFails", KEY_VENDOR_ID, KEY_PRODUCT_ID, sim::kOpOpen},
        NotAKeyCase{"PreparsedFails", KEY_VENDOR_ID, KEY_PRODUCT_ID, sim::kOpPreparsed},
        NotAKeyCase{"AttributesFail", KEY_VENDOR_ID, KEY_PRODUCT_ID, sim::kOpAttributes},
        NotAKeyCase{"CapsFail", KEY_VENDOR_ID, KEY_PRODUCT_ID, sim::kOpCaps}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Discovery, IndexCountsKeysInEnumerationOrder) {
  KeyModel second_key;
  const std::string second = DevicePath("vid_3689&pid_8762#second");
  Unplug();
  AddDevice(DevicePath("vid_046d&pid_c077#mouse"), 0x046D, 0xC077);
  sim::AddKey(kKeyPath, &key);
  AddDevice(DevicePath("vid_3689&pid_8762#broken"), KEY_VENDOR_ID, KEY_PRODUCT_ID, sim::kOpCaps);
  sim::AddKey(second, &second_key);

  char found[260] = {};
  EXPECT_EQ(FindKey(found, 0), 1);
  EXPECT_STREQ(found, kKeyPath);
  EXPECT_EQ(FindKey(found, 1), 1);
  EXPECT_EQ(found, second);
  std::strcpy(found, "unchanged");
  EXPECT_EQ(FindKey(found, 2), 0);
  EXPECT_STREQ(found, "unchanged");
}

TEST_F(Discovery, CleanBootFindsNothingAndSkipsTheRegistry) {
  for (const bool unobtainable : {false, true}) {
    SCOPED_TRACE(unobtainable ? "interface set unobtainable" : "interface set available");
    sim::Reset();
    sim::AddKey(kKeyPath, &key);
    sim::AddRegistrySubkey("##?#HID#Vid_3689&Pid_8762#7&1a2b3c4d&0&0000" +
                           std::string(kInterfaceSuffix));
    sim::SetInterfaceSetUnobtainable(unobtainable);
    sim::SetCleanBoot(true);
    path[0] = '\0';

    EXPECT_EQ(FindKey(path, 0), 0);
    KeyDeviceRecord record;
    EXPECT_FALSE(OpenKey(&record, path));
    std::int32_t type = -1;
    EXPECT_EQ(QueryKeyType(&type, path), KEY_ERR_NO_KEY);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(Count("SetupDiGetClassDevsA"), 0u);
    EXPECT_EQ(Count("RegOpenKeyExA"), 0u);
    EXPECT_EQ(Count("CreateFileA"), 0u);
    const auto metrics = CallsNamed("GetSystemMetrics");
    ASSERT_FALSE(metrics.empty());
    EXPECT_EQ(metrics[0].num[0], static_cast<unsigned long long>(SM_CLEANBOOT));
  }
}

// One member that cannot be enumerated for a reason other than the end of
// the list is skipped; the end of the list ends the search.
struct EnumerationErrorCase {
  const char* name;
  DWORD error;
  int found;
};

class DiscoveryEnumerationError : public Discovery,
                                  public ::testing::WithParamInterface<EnumerationErrorCase> {};

TEST_P(DiscoveryEnumerationError, AtTheFirstMember) {
  KeyModel second_key;
  const std::string second = DevicePath("vid_3689&pid_8762#second");
  sim::AddKey(second, &second_key);
  sim::FailEnumerationMember(0, GetParam().error);

  EXPECT_EQ(FindKey(path, 0), GetParam().found);
  EXPECT_EQ(std::string(path), GetParam().found == 1 ? second : std::string());
  EXPECT_EQ(Count("CreateFileA"), GetParam().found == 1 ? 1u : 0u)
      << "the member that failed must not be probed";
  EXPECT_EQ(Count("SetupDiDestroyDeviceInfoList"), 1u);
}

void PrintTo(const EnumerationErrorCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(
    Errors, DiscoveryEnumerationError,
    ::testing::Values(EnumerationErrorCase{"GeneralFailure", ERROR_GEN_FAILURE, 1},
                      EnumerationErrorCase{"InvalidParameter", ERROR_INVALID_PARAMETER, 1},
                      EnumerationErrorCase{"NoMoreItems", ERROR_NO_MORE_ITEMS, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Discovery, DetailFailureEndsTheSearch) {
  KeyModel second_key;
  Unplug();
  AddDevice(DevicePath("vid_046d&pid_c077#mouse"), 0x046D, 0xC077);
  sim::AddKey(kKeyPath, &key);
  sim::AddKey(DevicePath("vid_3689&pid_8762#second"), &second_key);
  sim::FailDetailMember(1);

  EXPECT_EQ(FindKey(path, 0), 0);
  EXPECT_STREQ(path, "");
  EXPECT_EQ(OpenedPaths(), Names{DevicePath("vid_046d&pid_c077#mouse")})
      << "nothing after the failed detail is probed";
  EXPECT_EQ(Count("SetupDiDestroyDeviceInfoList"), 1u);
  EXPECT_EQ(Count("RegOpenKeyExA"), 0u);
  // The detail was asked for with a buffer of the size the first call named.
  const auto details = CallsNamed("SetupDiGetDeviceInterfaceDetailA");
  ASSERT_GE(details.size(), 2u);
  EXPECT_EQ(details[details.size() - 2].num[1], 0u) << "size query without a buffer";
  EXPECT_EQ(details.back().num[1], 1u);
}

// A size query that names 0 bytes must not make the search write the
// detail's cbSize past a buffer of that size; the detail read then fails
// for lack of room and the search ends with everything released.
TEST_F(Discovery, UnderstatedDetailSizeEndsTheSearchSafely) {
  Unplug();
  sim::AddKey(kKeyPath, &key);
  sim::UnderstateDetailSize(0);

  EXPECT_EQ(FindKey(path, 0), 0);
  EXPECT_STREQ(path, "");
  const auto details = CallsNamed("SetupDiGetDeviceInterfaceDetailA");
  ASSERT_EQ(details.size(), 2u);
  EXPECT_EQ(details.back().num[2], sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
      << "the buffer offered holds at least the structure";
  EXPECT_EQ(Count("SetupDiDestroyDeviceInfoList"), 1u);
}

// Only member indices 0 to 126 are examined.
struct MemberBoundCase {
  int devices_before;
  int found;
};

class DiscoveryMemberBound : public Discovery,
                             public ::testing::WithParamInterface<MemberBoundCase> {};

TEST_P(DiscoveryMemberBound, KeyAtMemberIndex) {
  Unplug();
  for (int i = 0; i < GetParam().devices_before; ++i)
    AddDevice(DevicePath("vid_046d&pid_c077#" + std::to_string(i)), 0x046D, 0xC077);
  sim::AddKey(kKeyPath, &key);
  KeyModel later_key;
  sim::AddKey(DevicePath("vid_3689&pid_8762#later"), &later_key);

  EXPECT_EQ(FindKey(path, 0), GetParam().found) << "key at member " << GetParam().devices_before;
  EXPECT_EQ(std::string(path), GetParam().found == 1 ? kKeyPath : "");
  unsigned long long highest = 0;
  for (const auto& call : CallsNamed("SetupDiEnumDeviceInterfaces"))
    highest = std::max(highest, call.num[0]);
  EXPECT_LE(highest, 126u);
  EXPECT_EQ(Count("SetupDiDestroyDeviceInfoList"), 1u);
  EXPECT_EQ(Count("RegOpenKeyExA"), 0u);
}

void PrintTo(const MemberBoundCase& c, std::ostream* os) {
  *os << "key at member " << c.devices_before;
}

INSTANTIATE_TEST_SUITE_P(Members, DiscoveryMemberBound,
                         ::testing::Values(MemberBoundCase{0, 1}, MemberBoundCase{125, 1},
                                           MemberBoundCase{126, 1}, MemberBoundCase{127, 0},
                                           MemberBoundCase{130, 0}),
                         [](const auto& info) {
                           return "Member" + std::to_string(info.param.devices_before);
                         });

// The host's path buffer holds 260 bytes, the terminator included. A key
// whose path does not fit is passed over unopened, like a device that does
// not open, and the key after it is key 0; nothing is written past the
// buffer.
struct PathBytesCase {
  const char* name;
  std::size_t path_bytes;  // without the terminator
  bool fits;
};

void PrintTo(const PathBytesCase& c, std::ostream* os) { *os << c.name; }

constexpr PathBytesCase kPathBytesCases[] = {
    {"Fits258", 258, true}, {"Fits259", 259, true}, {"Over260", 260, false},
    {"Over261", 261, false}, {"Over400", 400, false}};

// A path buffer as a host has it, with bytes after it that must stay as they
// are.
struct GuardedPath {
  GuardedPath() {
    std::memset(path, 0xA5, sizeof path);
    std::memset(after, 0xA5, sizeof after);
    path[0] = '\0';
  }
  bool AfterUntouched() const {
    return std::all_of(std::begin(after), std::end(after), [](unsigned char b) { return b == 0xA5; });
  }
  char path[260];
  unsigned char after[256];
};

class DiscoveryPathBytes : public Discovery,
                           public ::testing::WithParamInterface<PathBytesCase> {};

TEST_P(DiscoveryPathBytes, KeyWhosePathDoesNotFitIsPassedOver) {
  const PathBytesCase& c = GetParam();
  std::string long_path = DevicePath("vid_3689&pid_8762#");
  long_path.insert(long_path.size() - std::strlen(kInterfaceSuffix),
                   c.path_bytes - long_path.size(), 'z');
  ASSERT_EQ(long_path.size(), c.path_bytes);
  KeyModel long_key;
  Unplug();
  sim::AddKey(long_path, &long_key);
  sim::AddKey(kKeyPath, &key);

  GuardedPath host;
  EXPECT_EQ(FindKey(host.path, 0), 1);
  EXPECT_TRUE(host.AfterUntouched()) << "written past the path buffer";
  EXPECT_EQ(std::string(host.path), c.fits ? long_path : std::string(kKeyPath));
  if (!c.fits) {
    EXPECT_EQ(OpenedPaths(), Names{kKeyPath}) << "the key whose path does not fit was opened";
    GuardedPath second;
    EXPECT_EQ(FindKey(second.path, 1), 0) << "the key whose path does not fit was counted";
    EXPECT_STREQ(second.path, "");
    EXPECT_TRUE(second.AfterUntouched());
  }
  EXPECT_EQ(Count("SetupDiDestroyDeviceInfoList"), c.fits ? 1u : 2u);
}

INSTANTIATE_TEST_SUITE_P(Paths, DiscoveryPathBytes, ::testing::ValuesIn(kPathBytesCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Through a whole web address write: the host's empty buffer is filled with
// the key that fits, and the record goes to that key only.
TEST_F(Discovery, WebAddressGoesToTheKeyAfterOneWhosePathDoesNotFit) {
  std::string long_path = DevicePath("vid_3689&pid_8762#");
  long_path.insert(long_path.size() - std::strlen(kInterfaceSuffix), 337 - long_path.size(), 'z');
  KeyModel long_key;
  Unplug();
  sim::AddKey(long_path, &long_key);
  sim::AddKey(kKeyPath, &key);

  GuardedPath host;
  char message[64] = {};
  EXPECT_EQ(SetWebAddr("http://example.com/a", host.path, message), 1);
  EXPECT_TRUE(host.AfterUntouched()) << "written past the path buffer";
  EXPECT_STREQ(host.path, kKeyPath);
  EXPECT_EQ(std::memcmp(key.memory + 330, "http://example.com/a", 20), 0);
  EXPECT_EQ(std::memcmp(long_key.memory + 320, KeyModel{}.memory + 320, 176), 0)
      << "the key whose path does not fit was written";
  for (const auto& opened : OpenedPaths()) EXPECT_EQ(opened, kKeyPath);
}

TEST_F(Discovery, SecondKeyBeyondTheMemberBoundIsNotCounted) {
  Unplug();
  for (int i = 0; i < 126; ++i)
    AddDevice(DevicePath("vid_046d&pid_c077#" + std::to_string(i)), 0x046D, 0xC077);
  KeyModel later_key;
  sim::AddKey(kKeyPath, &key);                                     // member 126
  sim::AddKey(DevicePath("vid_3689&pid_8762#later"), &later_key);  // member 127
  EXPECT_EQ(FindKey(path, 1), 0);
  EXPECT_STREQ(path, "");
}

// ---------------------------------------------------------------------------
// The registry list, read when the present interfaces cannot be listed

// Registry subkey names of the HID class location: four characters, then the
// hardware ID with '#' for '\'.
std::string Subkey(const std::string& instance) {
  return "##?#HID#Vid_3689&Pid_8762#" + instance + kInterfaceSuffix;
}
// The device path a subkey name stands for.
std::string PathOfSubkey(const std::string& name) { return "\\\\?\\" + name.substr(4); }

class RegistryDiscovery : public Discovery {
 protected:
  void SetUp() override {
    Discovery::SetUp();
    sim::Reset();
    sim::SetInterfaceSetUnobtainable(true);
  }
  // A subkey whose device is connected as a key.
  void AddConnectedKey(const std::string& name, KeyModel* model) {
    sim::AddRegistrySubkey(name);
    sim::AddKey(PathOfSubkey(name), model);
  }
};

TEST_F(RegistryDiscovery, OpensTheClassLocationOfControlSet001) {
  const std::string name = Subkey("7&1a2b3c4d&0&0000");
  AddConnectedKey(name, &key);
  ASSERT_EQ(FindKey(path, 0), 1);
  EXPECT_EQ(std::string(path), PathOfSubkey(name));

  const auto opens = CallsNamed("RegOpenKeyExA");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].arg, kHidLocation);
  EXPECT_EQ(opens[0].num,
            (std::vector<unsigned long long>{reinterpret_cast<std::uintptr_t>(HKEY_LOCAL_MACHINE),
                                             0, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS}));
  EXPECT_EQ(Count("RegCloseKey"), 1u);
  EXPECT_EQ(Count("SetupDiGetClassDevsA"), 1u);
}

TEST_F(RegistryDiscovery, CommandsRunOnTheKeyItFinds) {
  const std::string name = Subkey("7&1a2b3c4d&0&0000");
  AddConnectedKey(name, &key);
  key.type = 3;
  std::int32_t type = -1;
  EXPECT_EQ(QueryKeyType(&type, path), KEY_SUCCESS);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(std::string(path), PathOfSubkey(name));
  EXPECT_EQ(SentCommands(), Names{"T"});
}

// The subkey name becomes the device path "\\?\" + the name from its fifth
// character, unchanged; the hardware ID is matched whatever its case.
struct SubkeyNameCase {
  const char* name;
  const char* subkey;
  const char* device_path;
};

class RegistrySubkeyName : public RegistryDiscovery,
                           public ::testing::WithParamInterface<SubkeyNameCase> {};

TEST_P(RegistrySubkeyName, BecomesTheDevicePath) {
  AddConnectedKey(GetParam().subkey, &key);
  EXPECT_EQ(FindKey(path, 0), 1);
  EXPECT_STREQ(path, GetParam().device_path);
}

void PrintTo(const SubkeyNameCase& c, std::ostream* os) { *os << c.subkey; }

INSTANTIATE_TEST_SUITE_P(
    Names, RegistrySubkeyName,
    ::testing::Values(
        SubkeyNameCase{"AsWindowsWritesIt",
                       "##?#HID#Vid_3689&Pid_8762#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-"
                       "001111000030}",
                       "\\\\?\\HID#Vid_3689&Pid_8762#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-"
                       "001111000030}"},
        SubkeyNameCase{"LowerCase", "##?#hid#vid_3689&pid_8762#x",
                       "\\\\?\\hid#vid_3689&pid_8762#x"},
        SubkeyNameCase{"UpperCase", "##?#HID#VID_3689&PID_8762#X",
                       "\\\\?\\HID#VID_3689&PID_8762#X"},
        SubkeyNameCase{"AnyFirstFour", "abcdHID#Vid_3689&Pid_8762&Col01#y",
                       "\\\\?\\HID#Vid_3689&Pid_8762&Col01#y"},
        SubkeyNameCase{"PrefixOnly", "##?#HID#Vid_3689&Pid_8762", "\\\\?\\HID#Vid_3689&Pid_8762"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryDiscovery, SubkeysOfOtherDevicesAreNotOpened) {
  // Each of these is connected and carries the key's IDs, so a loose match
  // would find it before the real entry.
  const Names others = {"##?#HID#Vid_3689&Pid_8763#a", "##?#HID#Vid_3688&Pid_8762#b",
                        "##?#USB#Vid_3689&Pid_8762#c", "##?HID#Vid_3689&Pid_8762#d",
                        "#HID#Vid_3689&Pid_8762#e",    "##?#HID#Vid_3689_Pid_8762#f"};
  KeyModel decoys[6];
  for (std::size_t i = 0; i < others.size(); ++i) {
    sim::AddRegistrySubkey(others[i]);
    sim::AddKey(PathOfSubkey(others[i]), &decoys[i]);
  }
  const std::string name = Subkey("real");
  AddConnectedKey(name, &key);

  EXPECT_EQ(FindKey(path, 0), 1);
  EXPECT_EQ(std::string(path), PathOfSubkey(name));
  EXPECT_EQ(OpenedPaths(), Names{PathOfSubkey(name)});
}

TEST_F(RegistryDiscovery, EntriesWhoseKeyIsNotConnectedAreNotCounted) {
  KeyModel third_key;
  const std::string gone = Subkey("gone");
  const std::string first = Subkey("first");
  const std::string other = "##?#HID#Vid_046d&Pid_c077#mouse";
  const std::string third = Subkey("third");
  sim::AddRegistrySubkey(gone);  // attached once, not now
  AddConnectedKey(first, &key);
  sim::AddRegistrySubkey(other);
  AddDevice(PathOfSubkey(other), 0x046D, 0xC077);
  AddConnectedKey(third, &third_key);

  char found[260] = {};
  EXPECT_EQ(FindKey(found, 0), 1);
  EXPECT_EQ(std::string(found), PathOfSubkey(first));
  EXPECT_EQ(FindKey(found, 1), 1);
  EXPECT_EQ(std::string(found), PathOfSubkey(third));
  EXPECT_EQ(FindKey(found, 2), 0);
  EXPECT_STREQ(found, "") << "a search that finds nothing leaves no path behind";
}

TEST_F(RegistryDiscovery, KeyOfAnotherIdentityUnderAMatchingNameIsNotCounted) {
  KeyModel real_key;
  const std::string impostor = Subkey("impostor");
  const std::string real = Subkey("real");
  sim::AddRegistrySubkey(impostor);
  AddDevice(PathOfSubkey(impostor), 0x046D, 0xC077);
  AddConnectedKey(real, &real_key);
  EXPECT_EQ(FindKey(path, 0), 1);
  EXPECT_EQ(std::string(path), PathOfSubkey(real));
}

TEST_F(RegistryDiscovery, MissingLocationFindsNothing) {
  AddConnectedKey(Subkey("x"), &key);
  sim::SetRegistryLocationPresent(false);
  EXPECT_EQ(FindKey(path, 0), 0);
  EXPECT_STREQ(path, "");
  EXPECT_EQ(Count("RegOpenKeyExA"), 1u);
  EXPECT_EQ(Count("RegEnumKeyExA"), 0u);
  EXPECT_EQ(Count("RegCloseKey"), 0u);
}

TEST_F(RegistryDiscovery, EmptyLocationFindsNothing) {
  EXPECT_EQ(FindKey(path, 0), 0);
  EXPECT_STREQ(path, "");
  EXPECT_EQ(Count("RegOpenKeyExA"), 1u);
  EXPECT_EQ(Count("RegCloseKey"), 1u);
}

TEST_F(RegistryDiscovery, NameBufferIsOffered260ThenTwoHundred) {
  KeyModel third_key;
  sim::AddRegistrySubkey("##?#HID#Vid_046d&Pid_c077#mouse");
  AddConnectedKey(Subkey("first"), &key);
  AddConnectedKey(Subkey("third"), &third_key);
  ASSERT_EQ(FindKey(path, 1), 1);

  const auto enums = CallsNamed("RegEnumKeyExA");
  ASSERT_GT(enums.size(), 3u);
  for (const auto& call : enums) {
    // subkey number, size offered, class buffer given
    EXPECT_EQ(call.num[1], call.num[0] == 0 ? 260u : 200u) << "subkey " << call.num[0];
    EXPECT_EQ(call.num[2], 0u) << "no class buffer";
  }
  // Every entry number enumerates the subkeys again from number 0.
  std::size_t restarts = 0;
  for (const auto& call : enums) restarts += call.num[0] == 0 ? 1 : 0;
  EXPECT_EQ(restarts, 2u);
}

// 260 characters are offered for subkey 0 and 200 for the others: a name
// that does not fit ends the search, one that fits does not.
struct LongNameCase {
  const char* name;
  std::size_t filler_position;  // subkey number of the long name
  std::size_t length;
  int found;
};

class RegistryLongName : public RegistryDiscovery,
                         public ::testing::WithParamInterface<LongNameCase> {};

TEST_P(RegistryLongName, BeforeTheKey) {
  const LongNameCase& c = GetParam();
  for (std::size_t i = 0; i < c.filler_position; ++i)
    sim::AddRegistrySubkey("##?#USB#Vid_046d&Pid_c077#" + std::to_string(i));
  sim::AddRegistrySubkey("##?#USB#" + std::string(c.length - 8, 'z'));
  const std::string name = Subkey("7&1a2b3c4d&0&0000");
  AddConnectedKey(name, &key);

  EXPECT_EQ(FindKey(path, 0), c.found);
  EXPECT_EQ(std::string(path), c.found == 1 ? PathOfSubkey(name) : std::string());
}

void PrintTo(const LongNameCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(
    Names, RegistryLongName,
    ::testing::Values(LongNameCase{"First210", 0, 210, 1}, LongNameCase{"First259", 0, 259, 1},
                      LongNameCase{"First260", 0, 260, 0}, LongNameCase{"Second199", 1, 199, 1},
                      LongNameCase{"Second200", 1, 200, 0}, LongNameCase{"Second210", 1, 210, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The path made of a subkey name is as long as the name: the longest name the
// first enumeration takes (259 characters) still fits the host's buffer of
// 260 bytes with its terminator, and a longer one ends the search without
// writing past it.
class RegistryPathBytes : public RegistryDiscovery,
                          public ::testing::WithParamInterface<PathBytesCase> {};

TEST_P(RegistryPathBytes, FitsThePathBufferOrIsNotFound) {
  const PathBytesCase& c = GetParam();
  std::string name = Subkey("");
  name.insert(name.size() - std::strlen(kInterfaceSuffix), c.path_bytes - name.size(), 'z');
  AddConnectedKey(name, &key);
  ASSERT_EQ(PathOfSubkey(name).size(), c.path_bytes);

  GuardedPath host;
  EXPECT_EQ(FindKey(host.path, 0), c.fits ? 1 : 0);
  EXPECT_TRUE(host.AfterUntouched()) << "written past the path buffer";
  EXPECT_EQ(std::string(host.path), c.fits ? PathOfSubkey(name) : std::string());
  EXPECT_EQ(OpenedPaths().size(), c.fits ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Names, RegistryPathBytes, ::testing::ValuesIn(kPathBytesCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Names shorter than the four leading characters and the hardware ID cannot
// match. They follow a name that did, so a comparison running on past a
// short name's end would meet that earlier name in the buffer.
class RegistryShortName : public RegistryDiscovery,
                          public ::testing::WithParamInterface<const char*> {};

TEST_P(RegistryShortName, IsNeverReadPastItsEnd) {
  KeyModel second_key;
  const std::string first = Subkey("first");
  const std::string second = Subkey("second");
  AddConnectedKey(first, &key);
  sim::AddRegistrySubkey(GetParam());
  AddConnectedKey(second, &second_key);

  EXPECT_EQ(FindKey(path, 1), 1);
  EXPECT_EQ(std::string(path), PathOfSubkey(second));
  EXPECT_EQ(OpenedPaths(), (Names{PathOfSubkey(first), PathOfSubkey(second)}));
}

INSTANTIATE_TEST_SUITE_P(Names, RegistryShortName,
                         ::testing::Values("", "a", "ab", "abc", "##?#", "##?#HID",
                                           "##?#HID#Vid_3689&Pid_876"));

TEST_F(RegistryDiscovery, NoConnectedKeyLeavesThePathEmpty) {
  sim::AddRegistrySubkey(Subkey("gone"));
  std::int32_t type = -1;
  EXPECT_EQ(QueryKeyType(&type, path), KEY_ERR_NO_KEY);
  EXPECT_STREQ(path, "");
  EXPECT_EQ(OpenedPaths(), Names{PathOfSubkey(Subkey("gone"))});
}

// 255 entries are tried at most. When all of them name keys that are not
// connected, the last one tried must not stay in the host's buffer: every
// later call would take it for the key's path and never search again.
TEST_F(RegistryDiscovery, AllEntriesTriedLeavesThePathEmpty) {
  for (int i = 0; i < 256; ++i) sim::AddRegistrySubkey(Subkey("gone" + std::to_string(i)));
  // The 256th matching entry is beyond the bound, connected or not.
  sim::AddKey(PathOfSubkey(Subkey("gone255")), &key);

  std::int32_t type = -1;
  EXPECT_EQ(QueryKeyType(&type, path), KEY_ERR_NO_KEY);
  EXPECT_STREQ(path, "");
  const Names opened = OpenedPaths();
  ASSERT_EQ(opened.size(), 255u);
  EXPECT_EQ(opened.back(), PathOfSubkey(Subkey("gone254")));
  EXPECT_EQ(Count("RegCloseKey"), 1u);

  // The next call searches again instead of using a stale path.
  sim::ClearCalls();
  EXPECT_EQ(QueryKeyType(&type, path), KEY_ERR_NO_KEY);
  EXPECT_EQ(Count("SetupDiGetClassDevsA"), 1u);
  EXPECT_STREQ(path, "");
}

TEST_F(RegistryDiscovery, KeyAtTheLastEntryIsFound) {
  for (int i = 0; i < 254; ++i) sim::AddRegistrySubkey(Subkey("gone" + std::to_string(i)));
  const std::string last = Subkey("last");
  AddConnectedKey(last, &key);
  EXPECT_EQ(FindKey(path, 0), 1);
  EXPECT_EQ(std::string(path), PathOfSubkey(last));
}

}  // namespace

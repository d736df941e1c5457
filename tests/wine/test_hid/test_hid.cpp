// A hid.dll for the Wine tests. Wine has no HID device with feature reports,
// but it loads a hid.dll found beside the program before its own. This one
// hands every call to Wine's hid.dll, except that one of Wine's own HID
// interfaces (chosen by its real IDs) is presented as the key: it reports the
// key's vendor and product IDs and a feature report long enough for the key's
// requests, and its feature reports are answered by the key model. Device
// enumeration, opening, the registry, the semaphore and the box all stay
// Wine's.
#define KEYURL_TEST_HID_BUILDING
#include "tests/wine/test_hid/test_hid_control.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/winapi.h"

namespace {

struct RealHid {
  HMODULE module = nullptr;
  decltype(&HidD_GetHidGuid) get_hid_guid = nullptr;
  decltype(&HidD_GetPreparsedData) get_preparsed = nullptr;
  decltype(&HidD_FreePreparsedData) free_preparsed = nullptr;
  decltype(&HidD_GetAttributes) get_attributes = nullptr;
  decltype(&HidP_GetCaps) get_caps = nullptr;
  decltype(&HidD_SetFeature) set_feature = nullptr;
  decltype(&HidD_GetFeature) get_feature = nullptr;
};

RealHid real;
CRITICAL_SECTION guard;
std::uint16_t chosen_vendor = 0;
std::uint16_t chosen_product = 0;
KeyModel model;
TestKeyReport request_log[TEST_KEY_LOG_SIZE];
std::size_t logged = 0;
// Preparsed data handed out for the presented key: its capabilities are
// patched on the way back from Wine.
constexpr int kMaxPreparsed = 64;
PHIDP_PREPARSED_DATA key_preparsed[kMaxPreparsed];

struct Guard {
  Guard() { EnterCriticalSection(&guard); }
  ~Guard() { LeaveCriticalSection(&guard); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
};

template <typename Fn>
void Resolve(Fn* slot, const char* name) {
  *slot = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(real.module, name)));
  if (*slot == nullptr) std::abort();
}

void LoadRealHid() {
  // By full path: the plain name would find this very library again.
  char path[MAX_PATH];
  const UINT n = GetSystemDirectoryA(path, MAX_PATH);
  if (n == 0 || n + sizeof "\\hid.dll" > MAX_PATH) std::abort();
  lstrcatA(path, "\\hid.dll");
  real.module = LoadLibraryA(path);
  if (real.module == nullptr) std::abort();
  Resolve(&real.get_hid_guid, "HidD_GetHidGuid");
  Resolve(&real.get_preparsed, "HidD_GetPreparsedData");
  Resolve(&real.free_preparsed, "HidD_FreePreparsedData");
  Resolve(&real.get_attributes, "HidD_GetAttributes");
  Resolve(&real.get_caps, "HidP_GetCaps");
  Resolve(&real.set_feature, "HidD_SetFeature");
  Resolve(&real.get_feature, "HidD_GetFeature");
}

void ReadChoiceFromEnvironment() {
  char text[32];
  const DWORD n = GetEnvironmentVariableA("KEYURL_TEST_KEY", text, sizeof text);
  if (n == 0 || n >= sizeof text) return;
  char* end = nullptr;
  const unsigned long vendor = std::strtoul(text, &end, 16);
  if (end == nullptr || *end != ':') return;
  const unsigned long product = std::strtoul(end + 1, nullptr, 16);
  chosen_vendor = static_cast<std::uint16_t>(vendor);
  chosen_product = static_cast<std::uint16_t>(product);
}

// The presented key is recognised by the real IDs Wine reports for the
// handle, so any handle opened on that interface, by any path, is the key.
bool IsKey(HANDLE device) {
  std::uint16_t vendor, product;
  {
    Guard g;
    vendor = chosen_vendor;
    product = chosen_product;
  }
  if (vendor == 0) return false;
  HIDD_ATTRIBUTES attributes;
  std::memset(&attributes, 0, sizeof attributes);
  attributes.Size = sizeof attributes;
  if (!real.get_attributes(device, &attributes)) return false;
  return attributes.VendorID == vendor && attributes.ProductID == product;
}

bool IsKeyPreparsed(PHIDP_PREPARSED_DATA data) {
  Guard g;
  for (PHIDP_PREPARSED_DATA p : key_preparsed)
    if (p != nullptr && p == data) return true;
  return false;
}

void RememberKeyPreparsed(PHIDP_PREPARSED_DATA data) {
  Guard g;
  for (PHIDP_PREPARSED_DATA& p : key_preparsed)
    if (p == nullptr) {
      p = data;
      return;
    }
  std::abort();  // more than kMaxPreparsed opens of the key at once: a leak
}

void ForgetKeyPreparsed(PHIDP_PREPARSED_DATA data) {
  Guard g;
  for (PHIDP_PREPARSED_DATA& p : key_preparsed)
    if (p == data) p = nullptr;
}

// A program started by a test (keyurl.exe) cannot be handed a model through
// the control functions, so its key can be set up by the environment too:
// KEYURL_TEST_KEY_TYPE (decimal) and KEYURL_TEST_KEY_PASSWORD (two 8-digit
// hexadecimal words, "11111111:22222222").
void ReadModelFromEnvironment() {
  char text[32];
  DWORD n = GetEnvironmentVariableA("KEYURL_TEST_KEY_TYPE", text, sizeof text);
  if (n > 0 && n < sizeof text) model.type = static_cast<std::uint8_t>(std::strtoul(text, nullptr, 10));
  n = GetEnvironmentVariableA("KEYURL_TEST_KEY_PASSWORD", text, sizeof text);
  if (n > 0 && n < sizeof text) {
    char* end = nullptr;
    const unsigned long high = std::strtoul(text, &end, 16);
    if (end == nullptr || *end != ':') std::abort();
    KeyModelSetPassword(&model, static_cast<std::uint32_t>(high),
                        static_cast<std::uint32_t>(std::strtoul(end + 1, nullptr, 16)));
  }
}

// A program started by a test keeps its key in its own process: with
// KEYURL_TEST_KEY_RECORD naming a file, the key's memory and the requests it
// took are written there as the program ends, one line each in hexadecimal
// ("memory ...", "request ..."), then "requests N" with the count of all.
void AppendHexLine(std::string* out, const char* label, const std::uint8_t* bytes,
                   std::size_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  *out += label;
  *out += ' ';
  for (std::size_t i = 0; i < length; ++i) {
    *out += kDigits[bytes[i] >> 4];
    *out += kDigits[bytes[i] & 0xF];
  }
  *out += '\n';
}

void WriteRecordForTheTest() {
  char path[MAX_PATH];
  const DWORD n = GetEnvironmentVariableA("KEYURL_TEST_KEY_RECORD", path, sizeof path);
  if (n == 0 || n >= sizeof path) return;
  std::string text;
  AppendHexLine(&text, "memory", model.memory, sizeof model.memory);
  const std::size_t kept = logged < TEST_KEY_LOG_SIZE ? logged : TEST_KEY_LOG_SIZE;
  for (std::size_t i = 0; i < kept; ++i)
    AppendHexLine(&text, "request", request_log[i].bytes, TEST_KEY_FEATURE_LENGTH);
  text += "requests " + std::to_string(logged) + "\n";
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    InitializeCriticalSection(&guard);
    LoadRealHid();
    ReadChoiceFromEnvironment();
    ReadModelFromEnvironment();
  } else if (reason == DLL_PROCESS_DETACH) {
    WriteRecordForTheTest();
  }
  return TRUE;
}

extern "C" __declspec(dllexport) void WINAPI HidD_GetHidGuid(LPGUID guid) {
  real.get_hid_guid(guid);
}

extern "C" __declspec(dllexport) BOOLEAN WINAPI
HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* data) {
  if (!real.get_preparsed(device, data)) return FALSE;
  if (IsKey(device)) RememberKeyPreparsed(*data);
  return TRUE;
}

extern "C" __declspec(dllexport) BOOLEAN WINAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA data) {
  ForgetKeyPreparsed(data);
  return real.free_preparsed(data);
}

extern "C" __declspec(dllexport) BOOLEAN WINAPI HidD_GetAttributes(HANDLE device,
                                                                  PHIDD_ATTRIBUTES attributes) {
  const bool key = IsKey(device);
  if (!real.get_attributes(device, attributes)) return FALSE;
  if (key) {
    attributes->VendorID = KEY_MODEL_VENDOR_ID;
    attributes->ProductID = KEY_MODEL_PRODUCT_ID;
  }
  return TRUE;
}

extern "C" __declspec(dllexport) NTSTATUS WINAPI HidP_GetCaps(PHIDP_PREPARSED_DATA data,
                                                             PHIDP_CAPS caps) {
  const NTSTATUS status = real.get_caps(data, caps);
  if (status == HIDP_STATUS_SUCCESS && IsKeyPreparsed(data))
    caps->FeatureReportByteLength = static_cast<USHORT>(TEST_KEY_FEATURE_LENGTH);
  return status;
}

extern "C" __declspec(dllexport) BOOLEAN WINAPI HidD_SetFeature(HANDLE device, PVOID report,
                                                               ULONG length) {
  if (!IsKey(device)) return real.set_feature(device, report, length);
  // A real HID stack refuses a buffer that is not the declared report length.
  if (length != TEST_KEY_FEATURE_LENGTH) return FALSE;
  const auto* bytes = static_cast<const std::uint8_t*>(report);
  Guard g;
  if (!KeyModelRequest(&model, bytes, length)) return FALSE;
  if (logged < TEST_KEY_LOG_SIZE) std::memcpy(request_log[logged].bytes, bytes, length);
  ++logged;
  return TRUE;
}

extern "C" __declspec(dllexport) BOOLEAN WINAPI HidD_GetFeature(HANDLE device, PVOID report,
                                                               ULONG length) {
  if (!IsKey(device)) return real.get_feature(device, report, length);
  if (length != TEST_KEY_FEATURE_LENGTH) return FALSE;
  Guard g;
  return KeyModelAnswer(&model, static_cast<std::uint8_t*>(report), length);
}

TEST_HID_API void TestKeyPresent(std::uint16_t vendor, std::uint16_t product) {
  Guard g;
  chosen_vendor = vendor;
  chosen_product = product;
}

TEST_HID_API void TestKeyReset() {
  Guard g;
  model = KeyModel{};
  logged = 0;
}

TEST_HID_API void TestKeyWithModel(void (*fn)(KeyModel* model, void* context), void* context) {
  Guard g;
  fn(&model, context);
}

TEST_HID_API std::size_t TestKeyRequests(TestKeyReport* out, std::size_t max) {
  Guard g;
  const std::size_t kept = logged < TEST_KEY_LOG_SIZE ? logged : TEST_KEY_LOG_SIZE;
  for (std::size_t i = 0; i < kept && i < max; ++i) out[i] = request_log[i];
  return logged;
}

// Finding the first connected key (interface enumeration, or the registry when
// it fails) and the verified open.
#include "key/discovery.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "key/key_codes.h"
#include "key/text_length.h"

namespace {

bool CarriesKeyIds(const KeyDeviceRecord* record) {
  return record->attributes.VendorID == KEY_VENDOR_ID &&
         record->attributes.ProductID == KEY_PRODUCT_ID;
}

bool OpenProbe(const char* path, KeyDeviceRecord* probe) {
  return OpenDeviceRecord(path, false, false, false, false, true, probe);
}

// Compares at most n characters, ignoring the case of ASCII letters only.
bool SameAsciiPrefix(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca + ('a' - 'A'));
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb + ('a' - 'A'));
    if (ca != cb) return false;
    if (ca == '\0') return true;
  }
  return true;
}

// Device class subkey names start with four characters ("##?#") before the
// hardware ID.
constexpr int kSubkeyNameSkip = 4;
constexpr DWORD kSubkeyNameBuffer = 260;
constexpr DWORD kSubkeyNameOfferedLater = 200;

constexpr std::size_t kPathBuffer = KEY_DEVICE_PATH_BUFFER;

// A subkey name holds at most kSubkeyNameBuffer - 1 characters; the path made
// of it (the name's first characters replaced by the device path prefix)
// fits the host's buffer with its terminator, so the registry route needs no
// check of its own.
static_assert(std::char_traits<char>::length(KEY_DEVICE_PATH_PREFIX) +
                      (kSubkeyNameBuffer - 1 - kSubkeyNameSkip) + 1 <=
                  kPathBuffer,
              "a registry path could overrun the host's path buffer");

// Whether the path, with its terminator, fits the host's buffer; read no
// further than that.
bool FitsPathBuffer(const char* path) { return BoundedTextLength(path, kPathBuffer) < kPathBuffer; }

}  // namespace

bool OpenKey(KeyDeviceRecord* record, char* device_path) {
  if (device_path[0] == '\0' && FindKey(device_path, 0) == 0) return false;
  if (!OpenProbe(device_path, record)) return false;
  if (CarriesKeyIds(record)) return true;
  CloseDeviceRecord(record);
  return false;
}

int FindKey(char* path_out, int index) {
  if (GetSystemMetrics(SM_CLEANBOOT) != 0) return 0;

  GUID hid_guid;
  HidD_GetHidGuid(&hid_guid);
  HDEVINFO set =
      SetupDiGetClassDevsA(&hid_guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return FindKeyInRegistry(index, path_out);

  int matches = 0;
  // Past the last member examined the search ends as "not found", like the
  // end of the list.
  for (DWORD member = 0; member < KEY_MAX_INTERFACE_MEMBERS; ++member) {
    SP_DEVICE_INTERFACE_DATA interface_data;
    std::memset(&interface_data, 0, sizeof interface_data);
    interface_data.cbSize = sizeof interface_data;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &hid_guid, member, &interface_data)) {
      if (GetLastError() == ERROR_NO_MORE_ITEMS) {
        SetupDiDestroyDeviceInfoList(set);
        return 0;
      }
      continue;
    }

    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &interface_data, nullptr, 0, &required, nullptr);
    // Never less than the structure itself, whatever the size query said.
    const DWORD size = required > sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)
                           ? required
                           : static_cast<DWORD>(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
    auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(std::calloc(size, 1));
    if (detail == nullptr) {
      SetupDiDestroyDeviceInfoList(set);
      return 0;
    }
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(set, &interface_data, detail, size, nullptr, nullptr)) {
      std::free(detail);
      SetupDiDestroyDeviceInfoList(set);
      return 0;
    }

    // A path the host's buffer cannot hold is passed over unopened, as a
    // device that does not open is: copying it would run past the buffer,
    // and a cut path would name some other device.
    KeyDeviceRecord probe;
    if (!FitsPathBuffer(detail->DevicePath) || !OpenProbe(detail->DevicePath, &probe)) {
      std::free(detail);
      continue;
    }
    if (CarriesKeyIds(&probe)) {
      if (matches == index) {
        lstrcpyA(path_out, probe.path);
        CloseDeviceRecord(&probe);
        std::free(detail);
        SetupDiDestroyDeviceInfoList(set);
        return 1;
      }
      ++matches;
    }
    std::free(detail);
    CloseDeviceRecord(&probe);
  }
  SetupDiDestroyDeviceInfoList(set);
  return 0;
}

int FindKeyInRegistry(int index, char* path_out) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, KEY_REGISTRY_LOCATION, 0,
                    KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, &key) != ERROR_SUCCESS)
    return 0;

  int matches = 0;
  for (int entry = 0; entry < KEY_MAX_REGISTRY_ENTRIES; ++entry) {
    path_out[0] = '\0';
    if (GetRegistryKeyPath(key, entry, path_out) == 0) {
      RegCloseKey(key);
      return 0;
    }
    KeyDeviceRecord probe;
    if (OpenKey(&probe, path_out)) {
      CloseDeviceRecord(&probe);
      if (matches == index) {
        RegCloseKey(key);
        return 1;
      }
      ++matches;
    }
  }
  RegCloseKey(key);
  // A path left here would name a device that is not the key, and every later
  // call would go on using it instead of searching again.
  path_out[0] = '\0';
  return 0;
}

int GetRegistryKeyPath(HKEY registry_key, int index, char* path_out) {
  char name[kSubkeyNameBuffer];
  int matches = 0;
  const int prefix_length = lstrlenA(KEY_HARDWARE_ID_PREFIX);
  for (DWORD subkey = 0;; ++subkey) {
    DWORD name_size = subkey == 0 ? kSubkeyNameBuffer : kSubkeyNameOfferedLater;
    FILETIME written;
    if (RegEnumKeyExA(registry_key, subkey, name, &name_size, nullptr, nullptr, nullptr,
                      &written) != ERROR_SUCCESS)
      return 0;
    name[kSubkeyNameBuffer - 1] = '\0';
    // A name too short to hold the prefix cannot match; comparing it would
    // read past its terminator.
    if (lstrlenA(name) < kSubkeyNameSkip + prefix_length) continue;
    if (!SameAsciiPrefix(name + kSubkeyNameSkip, KEY_HARDWARE_ID_PREFIX,
                         static_cast<std::size_t>(prefix_length)))
      continue;
    if (matches == index) {
      lstrcpyA(path_out, KEY_DEVICE_PATH_PREFIX);
      lstrcpyA(path_out + lstrlenA(KEY_DEVICE_PATH_PREFIX), name + kSubkeyNameSkip);
      return 1;
    }
    ++matches;
  }
}

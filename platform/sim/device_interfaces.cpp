// The SetupDi functions: the set of present HID interfaces, in the order
// they were attached, with the failures a test asks for.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/sim/machine.h"

using namespace sim_machine;

extern "C" {

// The call is logged before the fault point is checked, so an injected failure marks this entry.
// The log records the flags and whether a parent window was passed.
HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent,
                                     DWORD Flags) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Log("SetupDiGetClassDevsA", Enumerator == nullptr ? "" : Enumerator,
      {Flags, hwndParent == nullptr ? 0u : 1u});
  if (Injected("SetupDiGetClassDevsA", ERROR_NOT_ENOUGH_MEMORY)) return INVALID_HANDLE_VALUE;
  // Only the HID interface class is enumerated. A null or other class GUID fails.
  const bool hid_class =
      ClassGuid != nullptr && std::memcmp(ClassGuid, &GUID_DEVINTERFACE_HID, sizeof(GUID)) == 0;
  if (M().set_unobtainable || !hid_class) {
    last_error = ERROR_INVALID_PARAMETER;
    return INVALID_HANDLE_VALUE;
  }
  const std::uintptr_t id = NewId();
  // The set holds its own copy of the interface list, so its member indices stay fixed even if
  // more interfaces are attached later.
  M().objects[id] = Object{Kind::kDeviceInfoSet, nullptr, {}, M().interfaces};
  return reinterpret_cast<HDEVINFO>(id);
}

// Member `MemberIndex` of the set, or FALSE. ERROR_NO_MORE_ITEMS past the last member is what ends
// the caller's loop.
BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA,
                                        const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Log("SetupDiEnumDeviceInterfaces", "", {MemberIndex, DeviceInterfaceData->cbSize});
  if (Injected("SetupDiEnumDeviceInterfaces", ERROR_GEN_FAILURE)) return FALSE;
  Object* set = Find(DeviceInfoSet, Kind::kDeviceInfoSet);
  if (set == nullptr) {
    last_error = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  // The caller must set `cbSize` to the structure's size before each call.
  if (DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    last_error = ERROR_INVALID_USER_BUFFER;
    return FALSE;
  }
  auto failing = M().failing_members.find(MemberIndex);
  if (failing != M().failing_members.end()) {
    last_error = failing->second;
    return FALSE;
  }
  if (MemberIndex >= set->members.size()) {
    last_error = ERROR_NO_MORE_ITEMS;
    return FALSE;
  }
  DeviceInterfaceData->InterfaceClassGuid = *InterfaceClassGuid;
  DeviceInterfaceData->Flags = 1;
  // `Reserved` carries the member index; SetupDiGetDeviceInterfaceDetailA reads the member back
  // from it.
  DeviceInterfaceData->Reserved = MemberIndex;
  return TRUE;
}

// Used as a size query with a null buffer, and then again to fill the buffer. The member is taken
// from the interface data's `Reserved`.
BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(
    HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
    PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
    DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize, PSP_DEVINFO_DATA) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Object* set = Find(DeviceInfoSet, Kind::kDeviceInfoSet);
  const DWORD member = static_cast<DWORD>(DeviceInterfaceData->Reserved);
  Log("SetupDiGetDeviceInterfaceDetailA", "",
      {member, DeviceInterfaceDetailData == nullptr ? 0u : 1u, DeviceInterfaceDetailDataSize});
  if (Injected("SetupDiGetDeviceInterfaceDetailA", ERROR_GEN_FAILURE)) return FALSE;
  if (set == nullptr || member >= set->members.size()) {
    last_error = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  const std::string& path = set->members[member]->path;
  // The bytes before DevicePath, plus the path, plus its NUL. A 40-character path needs the offset
  // plus 41.
  const DWORD required =
      static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
  if (RequiredSize != nullptr)
    *RequiredSize = M().understated_details.count(member) != 0 ? 0 : required;
  // With no buffer this is only a size query. It still returns FALSE, with
  // ERROR_INSUFFICIENT_BUFFER.
  if (DeviceInterfaceDetailData == nullptr) {
    last_error = ERROR_INSUFFICIENT_BUFFER;
    return FALSE;
  }
  // `cbSize` must be the fixed structure size, not the size of the allocated buffer.
  if (DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
    last_error = ERROR_INVALID_USER_BUFFER;
    return FALSE;
  }
  if (DeviceInterfaceDetailDataSize < required) {
    last_error = ERROR_INSUFFICIENT_BUFFER;
    return FALSE;
  }
  if (M().failing_details.count(member) != 0) {
    last_error = ERROR_GEN_FAILURE;
    return FALSE;
  }
  std::memcpy(DeviceInterfaceDetailData->DevicePath, path.c_str(), path.size() + 1);
  return TRUE;
}

// The set is destroyed before the fault point is checked, so a failure injected here has still
// freed it, and Live stops counting it.
BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Log("SetupDiDestroyDeviceInfoList", "");
  auto it = M().objects.find(reinterpret_cast<std::uintptr_t>(DeviceInfoSet));
  const bool found = it != M().objects.end() && it->second.kind == Kind::kDeviceInfoSet;
  if (found) M().objects.erase(it);
  if (Injected("SetupDiDestroyDeviceInfoList", ERROR_INVALID_HANDLE)) return FALSE;
  if (!found) {
    last_error = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"

// The SetupDi functions: the set of present HID interfaces is the hidraw
// nodes sysfs lists, read without opening them.
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/linux/handles.h"
#include "platform/linux/last_error.h"
#include "platform/linux/linux_platform.h"

namespace keyurl_linux {
namespace {

// A handle from SetupDiGetClassDevsA points at one of these. header is the first member, so the
// handle and &header are the same address the handle table keys on. paths holds the /dev hidraw
// paths in ListHidrawNodes order, which is sorted by node number.
struct InterfaceSet {
  ObjectHeader header;
  std::vector<std::string> paths;
};

constexpr DWORD kInterfaceActive = 0x1;  // SPINT_ACTIVE
// The size of SP_DEVICE_INTERFACE_DATA and of the detail header in the 32-bit
// layout, which callers written for it pass; the fields read lie within them.
constexpr DWORD kInterfaceDataSize32 = 28;
constexpr DWORD kDetailHeaderSize32 = 5;

bool IsHidGuid(const GUID* guid) {
  return guid != nullptr && std::memcmp(guid, &GUID_DEVINTERFACE_HID, sizeof(GUID)) == 0;
}

// Any handle not tracked as an interface set gets nullptr and ERROR_INVALID_HANDLE, so a destroyed
// or foreign handle is never cast.
InterfaceSet* Set(HDEVINFO set) {
  if (!IsLive(set, ObjectKind::kInterfaceSet)) {
    SetError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return static_cast<InterfaceSet*>(set);
}

}  // namespace
}  // namespace keyurl_linux

using namespace keyurl_linux;

extern "C" {

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent,
                                     DWORD Flags) {
  (void)Enumerator;
  (void)hwndParent;
  try {
    // The unique_ptr owns the set until it is tracked, so an early return or a bad_alloc frees it.
    // A class other than HID, or Flags without DIGCF_DEVICEINTERFACE, still gives a valid, empty
    // set.
    std::unique_ptr<InterfaceSet> set(new InterfaceSet{{ObjectKind::kInterfaceSet}, {}});
    // Only HID interfaces exist here; a set of any other class is empty.
    if (IsHidGuid(ClassGuid) && (Flags & DIGCF_DEVICEINTERFACE) != 0) {
      std::vector<HidrawNode> nodes;
      // A failed listing fails the whole call rather than giving an empty set. A missing hidraw
      // class directory counts as success with no nodes.
      if (!ListHidrawNodes(&nodes)) {
        SetError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
      }
      for (const HidrawNode& node : nodes) set->paths.push_back(node.path);
    }
    // The set is tracked only once it is filled, so IsLive never accepts a half-built set. release
    // then hands ownership to the caller, who frees it through SetupDiDestroyDeviceInfoList.
    if (!TrackObject(&set->header)) {
      SetError(ERROR_NOT_ENOUGH_MEMORY);
      return INVALID_HANDLE_VALUE;
    }
    SetError(ERROR_SUCCESS);
    return set.release();
  } catch (const std::bad_alloc&) {
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
  (void)DeviceInfoData;
  InterfaceSet* set = Set(DeviceInfoSet);
  if (set == nullptr) return 0;
  if (DeviceInterfaceData == nullptr ||
      (DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) &&
       DeviceInterfaceData->cbSize != kInterfaceDataSize32)) {
    SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // An index past the end ends a caller's loop. For example, with three paths, indexes 0 to 2
  // succeed and 3 gives ERROR_NO_MORE_ITEMS. A non-HID guid stops at index 0.
  if (!IsHidGuid(InterfaceClassGuid) || MemberIndex >= set->paths.size()) {
    SetError(ERROR_NO_MORE_ITEMS);
    return 0;
  }
  DeviceInterfaceData->InterfaceClassGuid = *InterfaceClassGuid;
  DeviceInterfaceData->Flags = kInterfaceActive;
  // Which member this is, for the detail call.
  DeviceInterfaceData->Reserved = static_cast<ULONG_PTR>(MemberIndex) + 1;
  return 1;
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(
    HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
    PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
    DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize, PSP_DEVINFO_DATA DeviceInfoData) {
  (void)DeviceInfoData;
  InterfaceSet* set = Set(DeviceInfoSet);
  if (set == nullptr) return 0;
  // Reserved is 0 in data the enumeration never filled. A stored 2 selects paths[1].
  if (DeviceInterfaceData == nullptr || DeviceInterfaceData->Reserved == 0 ||
      DeviceInterfaceData->Reserved > set->paths.size()) {
    SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string& path = set->paths[DeviceInterfaceData->Reserved - 1];
  // For "/dev/hidraw3" this is the offset of DevicePath plus 12 characters plus 1 for the
  // terminator.
  DWORD required = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) +
                                      path.size() + 1);
  if (RequiredSize != nullptr) *RequiredSize = required;
  // A first call with no buffer and size 0 learns the required size through RequiredSize and gets
  // ERROR_INSUFFICIENT_BUFFER. No buffer with a nonzero size is a parameter error.
  if (DeviceInterfaceDetailData == nullptr) {
    SetError(DeviceInterfaceDetailDataSize == 0 ? ERROR_INSUFFICIENT_BUFFER
                                                : ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) &&
      DeviceInterfaceDetailData->cbSize != kDetailHeaderSize32) {
    SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (DeviceInterfaceDetailDataSize < required) {
    SetError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The copy includes the terminator, which required already counted.
  std::memcpy(DeviceInterfaceDetailData->DevicePath, path.c_str(), path.size() + 1);
  return 1;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  // Untracking comes first, so destroying the same handle twice fails with ERROR_INVALID_HANDLE
  // instead of deleting it again.
  if (!Untrack(DeviceInfoSet, ObjectKind::kInterfaceSet)) {
    SetError(ERROR_INVALID_HANDLE);
    return 0;
  }
  delete static_cast<InterfaceSet*>(DeviceInfoSet);
  return 1;
}

}  // extern "C"

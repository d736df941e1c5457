// The HID class functions on hidraw nodes, and the opening of a node as a
// device file (for CreateFileA).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <linux/hidraw.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/linux/handles.h"
#include "platform/linux/hidraw_io.h"
#include "platform/linux/last_error.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/node_keeper.h"
#include "platform/linux/report_descriptor.h"
#include "platform/linux/small_file.h"
#include "posix/retry.h"

// What HidD_GetPreparsedData hands out: the node's report descriptor and the
// figures read from it.
struct _HIDP_PREPARSED_DATA {
  keyurl_linux::ObjectHeader header;
  std::vector<std::uint8_t> descriptor;
  ReportLengths lengths;
};

namespace keyurl_linux {
namespace {

struct DeviceFile {
  ObjectHeader header;
  int fd;
  std::string path;
  NodeFacts facts;  // what the node told through this handle, for the keeper
};

// The length field of HIDIOCSFEATURE/HIDIOCGFEATURE is 14 bits wide.
constexpr ULONG kLongestFeatureIoctl = (1u << 14) - 1;

DeviceFile* Device(HANDLE handle) {
  if (!IsLive(handle, ObjectKind::kDevice)) {
    SetError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return static_cast<DeviceFile*>(handle);
}

int IoctlRetried(int fd, unsigned long request, void* argument) {
  return keyurl_posix::RetryOnInterrupt(
      [&] { return CurrentHidrawIo().ioctl(fd, request, argument); });
}

// bcdDevice of the USB device the node belongs to, found through the node's
// device number; 0 for other buses or when sysfs does not say.
USHORT VersionFromSysfs(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) return 0;
  char link[96];
  std::snprintf(link, sizeof link, "/sys/dev/char/%u:%u/device/../../bcdDevice",
                major(status.st_rdev), minor(status.st_rdev));
  std::string text;
  if (!ReadSmallFile(UnderSystemRoot(link), &text, 16)) return 0;
  char* end = nullptr;
  unsigned long version = std::strtoul(text.c_str(), &end, 16);
  if (end == text.c_str() || version > 0xFFFF) return 0;
  return static_cast<USHORT>(version);
}

bool Exchange(HANDLE handle, PVOID buffer, ULONG length, bool sent) {
  DeviceFile* device = Device(handle);
  if (device == nullptr) return false;
  if (buffer == nullptr || length == 0 || length > kLongestFeatureIoctl) {
    SetError(ERROR_INVALID_PARAMETER);
    return false;
  }
  unsigned long request = sent ? HIDIOCSFEATURE(length) : HIDIOCGFEATURE(length);
  if (IoctlRetried(device->fd, request, buffer) < 0) {
    SetError(ErrorFromErrno(errno));
    return false;
  }
  // A node that takes requests is a key: keep it started for the next command.
  if (sent) KeepNode(device->fd, device->path, device->facts);
  return true;
}

// The node's report descriptor, read and parsed; nullptr (error set) when it
// cannot be read or parsed. Throws std::bad_alloc.
std::unique_ptr<_HIDP_PREPARSED_DATA> ReadPreparsedData(int fd) {
  int size = 0;
  if (IoctlRetried(fd, HIDIOCGRDESCSIZE, &size) < 0) {
    SetError(ErrorFromErrno(errno));
    return nullptr;
  }
  if (size < 0 || size > HID_MAX_DESCRIPTOR_SIZE) {
    SetError(ERROR_GEN_FAILURE);
    return nullptr;
  }
  auto descriptor = std::make_unique<hidraw_report_descriptor>();
  descriptor->size = static_cast<__u32>(size);
  if (IoctlRetried(fd, HIDIOCGRDESC, descriptor.get()) < 0) {
    SetError(ErrorFromErrno(errno));
    return nullptr;
  }
  std::unique_ptr<_HIDP_PREPARSED_DATA> data(new _HIDP_PREPARSED_DATA{
      {ObjectKind::kPreparsed}, {descriptor->value, descriptor->value + size}, {}});
  descriptor.reset();
  DescriptorError error;
  // A descriptor that cannot be read gives no capabilities at all, as on
  // Windows, where such a device is never started.
  if (!ParseReportDescriptor(data->descriptor.data(), data->descriptor.size(), &data->lengths,
                             &error)) {
    SetError(ERROR_GEN_FAILURE);
    return nullptr;
  }
  return data;
}

}  // namespace

HANDLE OpenDevice(const char* path, bool read, bool write) {
  ReleaseGoneNode();
  const HidrawIo& io = CurrentHidrawIo();
  int fd = io.open(path, read, write);
  // Only now: had the node just closed been this one, it is still started.
  CloseDeferredNode();
  if (fd < 0) {
    SetError(ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  // Only a node that gives its report descriptor is a HID device file;
  // anything else fails as if the path did not exist.
  int descriptor_size = 0;
  if (IoctlRetried(fd, HIDIOCGRDESCSIZE, &descriptor_size) < 0) {
    io.close(fd);
    SetError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  DeviceFile* device = nullptr;
  try {
    device = new DeviceFile{{ObjectKind::kDevice}, fd, path, {}};
  } catch (const std::bad_alloc&) {
    device = nullptr;
  }
  if (device == nullptr || !TrackObject(&device->header)) {
    delete device;
    io.close(fd);
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  SetError(ERROR_SUCCESS);
  return device;
}

BOOL CloseDevice(HANDLE handle) {
  if (!Untrack(handle, ObjectKind::kDevice)) {
    SetError(ERROR_INVALID_HANDLE);
    return 0;
  }
  DeviceFile* device = static_cast<DeviceFile*>(handle);
  CloseNodeLater(device->fd);
  delete device;
  return 1;
}

}  // namespace keyurl_linux

using namespace keyurl_linux;

extern "C" {

void WINAPI HidD_GetHidGuid(LPGUID HidGuid) {
  if (HidGuid == nullptr) return;
  *HidGuid = GUID_DEVINTERFACE_HID;
}

BOOLEAN WINAPI HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData) {
  DeviceFile* device = Device(HidDeviceObject);
  if (device == nullptr) return 0;
  if (PreparsedData == nullptr) {
    SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  try {
    std::unique_ptr<_HIDP_PREPARSED_DATA> data;
    NodeFacts kept;
    if (KeptNodeFacts(device->fd, &kept) && kept.have_descriptor) {
      data.reset(new _HIDP_PREPARSED_DATA{
          {ObjectKind::kPreparsed}, std::move(kept.descriptor), kept.lengths});
    } else {
      data = ReadPreparsedData(device->fd);
      if (data == nullptr) return 0;
      device->facts.descriptor = data->descriptor;
      device->facts.lengths = data->lengths;
      device->facts.have_descriptor = true;
    }
    if (!TrackObject(&data->header)) {
      SetError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    *PreparsedData = data.release();
    return 1;
  } catch (const std::bad_alloc&) {
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

BOOLEAN WINAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData) {
  if (!Untrack(PreparsedData, ObjectKind::kPreparsed)) {
    SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  delete PreparsedData;
  return 1;
}

BOOLEAN WINAPI HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes) {
  DeviceFile* device = Device(HidDeviceObject);
  if (device == nullptr) return 0;
  if (Attributes == nullptr) {
    SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  NodeFacts kept;
  try {
    if (!KeptNodeFacts(device->fd, &kept) || !kept.have_attributes) {
      hidraw_devinfo info{};
      if (IoctlRetried(device->fd, HIDIOCGRAWINFO, &info) < 0) {
        SetError(ErrorFromErrno(errno));
        return 0;
      }
      // hidraw declares the IDs as signed 16-bit: 0x8762 arrives negative.
      kept.vendor = static_cast<std::uint16_t>(info.vendor);
      kept.product = static_cast<std::uint16_t>(info.product);
      kept.version = VersionFromSysfs(device->path);
      device->facts.vendor = kept.vendor;
      device->facts.product = kept.product;
      device->facts.version = kept.version;
      device->facts.have_attributes = true;
    }
  } catch (const std::bad_alloc&) {
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  Attributes->Size = sizeof(HIDD_ATTRIBUTES);
  Attributes->VendorID = kept.vendor;
  Attributes->ProductID = kept.product;
  Attributes->VersionNumber = kept.version;
  return 1;
}

NTSTATUS WINAPI HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities) {
  if (Capabilities == nullptr || !IsLive(PreparsedData, ObjectKind::kPreparsed)) {
    return HIDP_STATUS_INVALID_PREPARSED_DATA;
  }
  const ReportLengths& lengths = PreparsedData->lengths;
  *Capabilities = HIDP_CAPS{};
  Capabilities->Usage = lengths.usage;
  Capabilities->UsagePage = lengths.usage_page;
  Capabilities->InputReportByteLength = lengths.input;
  Capabilities->OutputReportByteLength = lengths.output;
  Capabilities->FeatureReportByteLength = lengths.feature;
  Capabilities->NumberLinkCollectionNodes = lengths.collections;
  return HIDP_STATUS_SUCCESS;
}

BOOLEAN WINAPI HidD_SetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength) {
  return Exchange(HidDeviceObject, ReportBuffer, ReportBufferLength, true) ? 1 : 0;
}

BOOLEAN WINAPI HidD_GetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength) {
  return Exchange(HidDeviceObject, ReportBuffer, ReportBufferLength, false) ? 1 : 0;
}

}  // extern "C"

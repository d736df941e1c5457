// The gadget's FunctionFS instance: its mount in the run directory, ep0 and
// what is written to it before the gadget is bound.
#include "gadget/function_fs.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gadget/mount_table.h"
#include "gadget/usb_descriptors.h"
#include "posix/descriptors.h"

namespace {

std::string Errno(int code) { return std::strerror(code); }

bool WriteAll(int fd, const std::vector<std::uint8_t>& data, const char* what, std::string* error) {
  ssize_t written = write(fd, data.data(), data.size());
  if (written != static_cast<ssize_t>(data.size())) {
    *error = std::string("FunctionFS refused the ") + what + ": " +
             Errno(written < 0 ? errno : EIO) + ".";
    return false;
  }
  return true;
}

// A mount still in use is detached, so that it goes once its last user lets
// it go.
void Unmount(const std::string& point) {
  if (umount2(point.c_str(), UMOUNT_NOFOLLOW) != 0) {
    umount2(point.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW);
  }
}

}  // namespace

void UnmountFunctionFs(const std::string& table, const std::string& instance) {
  for (const std::string& point : MountPointsOf(table, kFunctionFs, instance)) Unmount(point);
}

bool OpenFunctionFs(UsbGadget* gadget, std::string* error) {
  const std::string point = gadget->ffs_mount();
  if (!MakeMountPoint(gadget->run, gadget->names.ffs, error)) return false;
  // Through the opened run directory, so that FunctionFS goes on the
  // directory just checked, whatever the name now leads to.
  const std::string target = RunDirEntryPath(gadget->run, gadget->names.ffs);
  if (mount(gadget->names.gadget.c_str(), target.c_str(), kFunctionFs, 0, nullptr) != 0) {
    *error = "Cannot mount FunctionFS at " + point + ": " + Errno(errno) + ".";
    return false;
  }
  gadget->mounted = true;
  const std::string ep0 = point + "/ep0";
  gadget->ep0 = keyurl_posix::AboveStandardStreams(openat(gadget->run.fd, (gadget->names.ffs + "/ep0").c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (gadget->ep0 < 0) {
    *error = "Cannot open " + ep0 + ": " + Errno(errno) + ".";
    return false;
  }
  return WriteAll(gadget->ep0, FunctionFsDescriptors(), "descriptors", error) &&
         WriteAll(gadget->ep0, FunctionFsStrings(), "strings", error);
}

void CloseFunctionFs(UsbGadget* gadget) {
  if (gadget->ep0 >= 0) close(gadget->ep0);
  gadget->ep0 = -1;
  if (gadget->mounted) Unmount(RunDirEntryPath(gadget->run, gadget->names.ffs));
  gadget->mounted = false;
  if (!gadget->names.ffs.empty()) RemoveMountPoint(gadget->run, gadget->names.ffs);
}

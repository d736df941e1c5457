// The gadget's tree in configfs: building it, binding it to a controller and
// removing it.
#include "gadget/configfs_tree.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "gadget/function_fs.h"
#include "gadget/mount_table.h"
#include "keymodel/key_identity.h"
#include "posix/descriptors.h"

namespace fs = std::filesystem;

namespace {

// ChooseUdc takes the first controller listed in this sysfs class directory when none is named,
// and a named one must appear as an entry here.
constexpr const char* kUdcClass = "/sys/class/udc";
constexpr const char* kConfig = "c.1";
constexpr const char* kLanguage = "0x409";  // US English, the one language of the strings
// BuildTree names both the function and its link in the configuration with this prefix and
// gadget->names.gadget. RemoveTree uses the prefix to find the FunctionFS functions, and takes the
// rest of the name as the instance to unmount: "ffs.abc" unmounts instance "abc".
constexpr const char* kFfsPrefix = "ffs.";  // a FunctionFS function's name in configfs
// What the device descriptor says besides the IDs: a USB 2.0 device, release
// 1.00 of the key.
constexpr const char* kBcdUsb = "0x0200";
constexpr const char* kBcdDevice = "0x0100";
constexpr const char* kManufacturer = "keyurl";
constexpr const char* kProduct = "keyurl test key";
constexpr const char* kConfiguration = "keyurl key";
// Written to the configuration's MaxPower attribute as a decimal number of milliamps.
constexpr const char* kMaxPowerMilliamps = "100";

std::string Errno(int code) { return std::strerror(code); }

// Follows symlinks, and is false when stat fails for any reason, including a missing path.
bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// configfs takes an attribute in one write.
bool WriteAttribute(const std::string& path, const std::string& value, std::string* error) {
  int fd = keyurl_posix::AboveStandardStreams(open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (fd < 0) {
    *error = "Cannot open " + path + ": " + Errno(errno) + ".";
    return false;
  }
  // The value goes out in a single write. A short write counts as a failure, because configfs
  // would have taken only part of it.
  ssize_t written = write(fd, value.data(), value.size());
  // Saved before close, which may overwrite errno.
  int code = errno;
  close(fd);
  if (written != static_cast<ssize_t>(value.size())) {
    // A short write with no error has no errno of its own, so EIO is reported. For example, 3 of 6
    // bytes written gives EIO.
    code = written < 0 ? code : EIO;
    *error = "Cannot write \"" + value + "\" to " + path + ": " + Errno(code) + ".";
    errno = code;  // the caller may explain a busy controller
    return false;
  }
  return true;
}

// Only the first line is returned, without its newline. A missing or unreadable file gives an
// empty string, which Unbind reads as "not bound".
std::string ReadAttribute(const std::string& path) {
  std::ifstream in(path);
  std::string value;
  std::getline(in, value);
  return value;
}

bool MakeDirectory(const std::string& path, std::string* error) {
  // A directory that already exists counts as made. An existing file of another kind fails with
  // the EEXIST text. Only the last component is created.
  if (mkdir(path.c_str(), 0755) == 0 || (errno == EEXIST && IsDirectory(path))) return true;
  *error = "Cannot create " + path + ": " + Errno(errno) + ".";
  return false;
}

// Returns full paths in the iterator's unspecified order. A missing or unreadable directory gives
// an empty list, so RemoveTree can walk a tree that was built only in part.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(dir, ignored)) names.push_back(entry.path().string());
  return names;
}

}  // namespace

// The controller is chosen before anything is taken, since the run's names
// come from it.
bool ChooseUdc(UsbGadget* gadget, std::string* error) {
  // An empty name means any controller will do.
  if (gadget->udc.empty()) gadget->udc = FirstUdc(kUdcClass);
  if (gadget->udc.empty()) {
    *error = std::string("There is no USB device controller in ") + kUdcClass +
             " (on a machine without one: modprobe dummy_hcd).";
    return false;
  }
  if (!fs::exists(std::string(kUdcClass) + "/" + gadget->udc)) {
    *error = "There is no USB device controller " + gadget->udc + " in " + kUdcClass + ".";
    return false;
  }
  // The run's names depend on the controller, so they are only set once the controller is known to
  // exist.
  gadget->names = InstanceNamesFor(gadget->udc);
  return true;
}

bool MountConfigfs(const std::string& configfs, std::string* error) {
  // A configfs that already offers usb_gadget needs no mount.
  if (IsDirectory(configfs + "/usb_gadget")) return true;
  if (!IsDirectory(configfs)) {
    *error = "There is no " + configfs + ": the kernel has no configfs (modprobe configfs).";
    return false;
  }
  // The mount is attempted only when the mount table shows no configfs at that path.
  if (!IsMountedAt(ReadMountTable(), "configfs", configfs) &&
      mount("configfs", configfs.c_str(), "configfs", 0, nullptr) != 0) {
    *error = "Cannot mount configfs at " + configfs + ": " + Errno(errno) + ".";
    return false;
  }
  // configfs may be mounted and still lack usb_gadget until libcomposite is loaded.
  if (!IsDirectory(configfs + "/usb_gadget")) {
    *error = "There is no " + configfs + "/usb_gadget: load libcomposite (modprobe libcomposite).";
    return false;
  }
  return true;
}

bool GadgetTreeExists(const std::string& dir) { return IsDirectory(dir); }

bool BuildTree(UsbGadget* gadget, std::string* error) {
  const std::string dir = gadget->gadget_dir();
  // A plain mkdir rather than MakeDirectory, so that a tree already at this path fails here
  // instead of being written over.
  if (mkdir(dir.c_str(), 0755) != 0) {
    *error = "Cannot create " + dir + ": " + Errno(errno) + ".";
    return false;
  }
  // Set as soon as the directory exists, so every later failure still leaves a record that there
  // is a tree to remove.
  gadget->created = true;
  // "0x" plus four hex digits plus the NUL fills 7 bytes. For example, an ID of 0x1234 becomes
  // "0x1234".
  char id[8];
  std::snprintf(id, sizeof id, "0x%04x", KEY_MODEL_VENDOR_ID);
  if (!WriteAttribute(dir + "/idVendor", id, error)) return false;
  std::snprintf(id, sizeof id, "0x%04x", KEY_MODEL_PRODUCT_ID);
  if (!WriteAttribute(dir + "/idProduct", id, error)) return false;
  if (!WriteAttribute(dir + "/bcdDevice", kBcdDevice, error)) return false;
  if (!WriteAttribute(dir + "/bcdUSB", kBcdUsb, error)) return false;
  const std::string strings = dir + "/strings/" + kLanguage;
  // configfs populates a new gadget directory with strings/, configs/ and functions/, so only the
  // language directory below strings/ is made.
  if (!MakeDirectory(strings, error)) return false;
  if (!WriteAttribute(strings + "/manufacturer", kManufacturer, error)) return false;
  if (!WriteAttribute(strings + "/product", kProduct, error)) return false;
  if (!WriteAttribute(strings + "/serialnumber", gadget->serial, error)) return false;
  const std::string config = dir + "/configs/" + kConfig;
  if (!MakeDirectory(config, error)) return false;
  if (!WriteAttribute(config + "/MaxPower", kMaxPowerMilliamps, error)) return false;
  if (!MakeDirectory(config + "/strings/" + kLanguage, error)) return false;
  if (!WriteAttribute(config + "/strings/" + kLanguage + "/configuration", kConfiguration, error)) {
    return false;
  }
  const std::string function = dir + "/functions/" + kFfsPrefix + gadget->names.gadget;
  // ENOENT means the functions/ directory offers no ffs type. ENAMETOOLONG comes from the instance
  // name, which is taken from the controller.
  if (mkdir(function.c_str(), 0755) != 0) {
    const int code = errno;
    *error = "Cannot create " + function + ": " + Errno(code) +
             (code == ENOENT          ? " (load usb_f_fs: modprobe usb_f_fs)."
              : code == ENAMETOOLONG ? " (the controller's name is too long for it)."
                                     : ".");
    return false;
  }
  const std::string link = config + "/" + kFfsPrefix + gadget->names.gadget;
  // The link puts the function into the configuration. Until it exists, binding would offer no
  // interface.
  if (symlink(function.c_str(), link.c_str()) != 0) {
    *error = "Cannot link " + function + " into " + config + ": " + Errno(errno) + ".";
    return false;
  }
  return true;
}

bool Bind(UsbGadget* gadget, std::string* error) {
  // Writing a controller's name to UDC binds the gadget to it. WriteAttribute leaves errno set, so
  // EBUSY can be recognised below.
  if (!WriteAttribute(gadget->gadget_dir() + "/UDC", gadget->udc, error)) {
    if (errno == EBUSY) *error += " Another gadget holds that controller.";
    return false;
  }
  gadget->bound = true;
  return true;
}

void Unbind(const std::string& dir) {
  // An empty UDC means the gadget is not bound. Writing a newline unbinds it, and any failure is
  // ignored.
  if (!ReadAttribute(dir + "/UDC").empty()) {
    std::string ignored;
    WriteAttribute(dir + "/UDC", "\n", &ignored);
  }
}

// configfs requires the leaves first: unbind, unlink functions from
// configurations, remove the configurations' strings, the configurations,
// the functions (a FunctionFS instance unmounted first), the strings, and
// the gadget.
void RemoveTree(const std::string& dir) {
  Unbind(dir);
  // Every step here ignores failures, so the removal goes as far as it can on a partial or
  // half-removed tree.
  for (const std::string& config : Entries(dir + "/configs")) {
    for (const std::string& entry : Entries(config)) {
      // Only the function links are removed. The configuration's attribute files go away with its
      // rmdir.
      if (fs::is_symlink(entry)) unlink(entry.c_str());
    }
    for (const std::string& strings : Entries(config + "/strings")) rmdir(strings.c_str());
    rmdir(config.c_str());
  }
  for (const std::string& link : Entries(dir + "/os_desc")) {
    if (fs::is_symlink(link)) unlink(link.c_str());
  }
  // The mount table is read once and used for every function.
  const std::string table = ReadMountTable();
  for (const std::string& function : Entries(dir + "/functions")) {
    const std::string base = fs::path(function).filename().string();
    // Tests whether the name starts with the prefix.
    if (base.rfind(kFfsPrefix, 0) == 0) {
      UnmountFunctionFs(table, base.substr(std::string(kFfsPrefix).size()));
    }
    rmdir(function.c_str());
  }
  for (const std::string& strings : Entries(dir + "/strings")) rmdir(strings.c_str());
  rmdir(dir.c_str());
}

// A directory of the test's own, removed when the test ends, and a fake
// sysfs inside it for the Linux port to read instead of /sys.
#pragma once

#include <cstdint>
#include <string>

// The major device number the kernel gave the hidraw driver (from
// /proc/devices), or -1 when the driver is not loaded: tests that make real
// hidraw nodes need it.
long HidrawMajor();

class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& path() const { return path_; }
  // Writes a file below the tree, making its directories.
  void Write(const std::string& relative, const std::string& content) const;
  void MakeDirectory(const std::string& relative) const;

  // sys/class/hidraw/hidrawN with a HID device uevent naming these IDs.
  void AddHidraw(unsigned number, std::uint16_t vendor, std::uint16_t product,
                 const std::string& name = "Some device") const;

 private:
  std::string path_;
};

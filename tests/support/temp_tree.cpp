// A temporary directory tree that goes with the test, with the fake sysfs
// entries and hidraw nodes the Linux port's tests stand on.
#include "tests/support/temp_tree.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

TempTree::TempTree() {
  // mkdtemp replaces the six X in place and makes the directory with mode 0700, giving a name no
  // other tree has.
  std::string pattern = (std::filesystem::temp_directory_path() / "keyurl-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempTree::~TempTree() {
  std::error_code ignored;
  // The error_code form keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ignored);
}

void TempTree::MakeDirectory(const std::string& relative) const {
  std::filesystem::create_directories(path_ + "/" + relative);
}

void TempTree::Write(const std::string& relative, const std::string& content) const {
  std::filesystem::path file = path_ + "/" + relative;
  std::filesystem::create_directories(file.parent_path());
  // Opened without append, so writing an existing file replaces its content.
  std::ofstream out(file, std::ios::binary);
  out << content;
}

void TempTree::AddHidraw(unsigned number, std::uint16_t vendor, std::uint16_t product,
                         const std::string& name) const {
  char ids[64];
  // Each ID becomes eight upper-case hex digits, so vendor 0x3689 gives 00003689; bus 0003 is USB
  // in the kernel's numbering.
  std::snprintf(ids, sizeof ids, "HID_ID=0003:%08X:%08X\n", vendor, product);
  Write("sys/class/hidraw/hidraw" + std::to_string(number) + "/device/uevent",
        "DRIVER=hid-generic\n" + std::string(ids) + "HID_NAME=" + name +
            "\nHID_PHYS=usb-0000:00:14.0-1/input0\nMODALIAS=hid:b0003g0001\n");
}

long HidrawMajor() {
  std::ifstream devices("/proc/devices");
  std::string line;
  while (std::getline(devices, line)) {
    long number;
    char name[64];
    // Header lines such as "Character devices:" fail to scan a number and are skipped; the first
    // hidraw entry wins.
    if (std::sscanf(line.c_str(), "%ld %63s", &number, name) == 2 && std::string(name) == "hidraw")
      return number;
  }
  return -1;
}

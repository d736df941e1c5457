// The sysfs files the Linux port reads, with any contents: the hidraw class
// directory's entry names, each node's device/uevent (HID_ID, HID_NAME), and
// the USB device's bcdDevice. Listing, discovery and the attributes read them
// and must end without a fault, leaving nothing open.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "key/discovery.h"
#include "platform/linux/linux_platform.h"
#include "platform/winapi.h"
#include "tests/support/fake_hidraw.h"

namespace {

// A directory of this run's own, removed at exit. The name is never freed:
// the exit handler that removes the directory runs after static destructors.
const std::string& Root() {
  static const std::string* root = [] {
    std::string pattern = (FuzzTemporaryDirectory() / "keyurl-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    auto* made = new std::string(pattern);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Root(), ignored);
    });
    return made;
  }();
  return *root;
}

void Write(const std::string& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A directory entry name from fuzz bytes: no '/', no NUL, not "." or "..".
std::string EntryName(const std::string& text) {
  std::string name;
  for (char c : text)
    if (c != '/' && c != '\0') name += c;
  if (name.empty() || name == "." || name == ".." || name.size() > 200) name = "hidraw0";
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::string root = Root();
  const std::string class_dir = root + "/sys/class/hidraw";
  std::error_code ignored;
  std::filesystem::remove_all(root + "/sys", ignored);
  std::filesystem::create_directories(class_dir);

  // Up to three entries, each with its uevent.
  const int entries = in.Byte() % 4;
  for (int i = 0; i < entries; ++i) {
    const std::string name = EntryName(in.Text());
    std::filesystem::create_directories(class_dir + "/" + name + "/device", ignored);
    Write(class_dir + "/" + name + "/device/uevent", in.Text(true));
  }
  // bcdDevice as the attributes of a node with device number 1:3 read it.
  std::filesystem::create_directories(root + "/sys/dev/char/1:3/device", ignored);
  Write(root + "/sys/dev/char/bcdDevice", in.Text());

  keyurl_linux::SetSystemRoot(root.c_str());

  std::vector<keyurl_linux::HidrawNode> nodes;
  FUZZ_CHECK(keyurl_linux::ListHidrawNodes(&nodes));
  FUZZ_CHECK(nodes.size() <= static_cast<std::size_t>(entries));
  for (std::size_t i = 1; i < nodes.size(); ++i) FUZZ_CHECK(nodes[i - 1].number <= nodes[i].number);

  // Discovery over those nodes, none of which opens as a key here, and the
  // attributes of a device file at /dev/null (a character device 1:3) that
  // the fake hidraw layer answers for.
  FakeNode null_node;
  null_node.path = "/dev/null";
  null_node.descriptor = KeyDescriptor();
  null_node.vendor = 0x3689;
  null_node.product = static_cast<std::int16_t>(0x8762);
  InstallFakeNodes({null_node});
  char path[260] = "";
  FUZZ_CHECK(FindKey(path, 0) == 0);
  FUZZ_CHECK(path[0] == '\0');
  HANDLE device = CreateFileA("/dev/null", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  FUZZ_CHECK(device != INVALID_HANDLE_VALUE);
  HIDD_ATTRIBUTES attributes{};
  FUZZ_CHECK(HidD_GetAttributes(device, &attributes));
  FUZZ_CHECK(attributes.VendorID == 0x3689 && attributes.ProductID == 0x8762);
  FUZZ_CHECK(CloseHandle(device));
  FUZZ_CHECK(FakeNodeStats().open_fds == 0);
  RemoveFakeNodes();

  // The uevent reader on its own, on the rest of the input.
  std::uint16_t bus = 0, vendor = 0, product = 0;
  keyurl_linux::ParseHidId(in.Rest(), &bus, &vendor, &product);
  keyurl_linux::SetSystemRoot(nullptr);
  return 0;
}

// Finding the FunctionFS mounts a run left behind, and the controller to bind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gadget/mount_table.h"
#include "tests/support/temp_tree.h"

namespace {

// A mount table in /proc/mounts form whose rows must be told apart. It has sources that share a
// prefix (dummy_udc.0, .1, .10), another functionfs mount, a mount point with a space written as
// \040, a matching source of another type, and a line with too few fields.
const char kTable[] =
    "sysfs /sys sysfs rw,nosuid,nodev,noexec,relatime 0 0\n"
    "configfs /sys/kernel/config configfs rw,relatime 0 0\n"
    "keyurl-dummy_udc.0 /run/keyurl-gadget/dummy_udc.0.ffs functionfs rw,relatime 0 0\n"
    "keyurl-dummy_udc.1 /run/keyurl-gadget/dummy_udc.1.ffs functionfs rw,relatime 0 0\n"
    "keyurl-dummy_udc.10 /run/keyurl-gadget/dummy_udc.10.ffs functionfs rw,relatime 0 0\n"
    "adb /dev/usb-ffs/adb functionfs rw,relatime 0 0\n"
    "keyurl-dummy_udc.0 /tmp/a\\040b functionfs rw,relatime 0 0\n"
    "keyurl-dummy_udc.0 /mnt/keyurl tmpfs rw 0 0\n"
    "short line\n";

// A source must match whole, so keyurl-dummy_udc.0 leaves out the .10 mount. The \040 escape comes
// back as a space, and the tmpfs row with the same source is left out.
TEST(MountPointsOf, FindsOnlyTheTypeAndSourceAsked) {
  // A run cleaning up after its controller never takes another's mount.
  EXPECT_EQ(MountPointsOf(kTable, "functionfs", "keyurl-dummy_udc.0"),
            (std::vector<std::string>{"/run/keyurl-gadget/dummy_udc.0.ffs", "/tmp/a b"}));
  EXPECT_EQ(MountPointsOf(kTable, "functionfs", "keyurl-dummy_udc.1"),
            (std::vector<std::string>{"/run/keyurl-gadget/dummy_udc.1.ffs"}));
  EXPECT_EQ(MountPointsOf(kTable, "configfs", "configfs"),
            (std::vector<std::string>{"/sys/kernel/config"}));
  // A prefix of a source matches nothing, and an empty table yields no mount points.
  EXPECT_TRUE(MountPointsOf(kTable, "functionfs", "keyurl-dummy_udc.").empty());
  EXPECT_TRUE(MountPointsOf("", "functionfs", "keyurl-dummy_udc.0").empty());
}

TEST(IsMountedAt, LooksAtTypeAndMountPointWhateverTheSource) {
  EXPECT_TRUE(IsMountedAt(kTable, "configfs", "/sys/kernel/config"));
  // The source is not compared, so "none" still counts.
  EXPECT_TRUE(IsMountedAt("none /sys/kernel/config configfs rw 0 0\n", "configfs", "/sys/kernel/config"));
  // The mount point must match whole: a parent of it does not count.
  EXPECT_FALSE(IsMountedAt(kTable, "configfs", "/sys/kernel"));
  EXPECT_FALSE(IsMountedAt(kTable, "sysfs", "/sys/kernel/config"));
  EXPECT_TRUE(IsMountedAt(kTable, "functionfs", "/tmp/a b"));
}

// An empty name comes back when the directory is missing or empty. Otherwise the name that sorts
// first wins, whatever the order the entries were made in: dummy_udc.1 was made first, but
// dummy_udc.0 is returned.
TEST(FirstUdc, IsTheFirstByNameOrNone) {
  TempTree tree;
  EXPECT_EQ(FirstUdc(tree.path() + "/udc"), "");
  tree.MakeDirectory("udc");
  EXPECT_EQ(FirstUdc(tree.path() + "/udc"), "");
  tree.MakeDirectory("udc/dummy_udc.1");
  tree.MakeDirectory("udc/dummy_udc.0");
  tree.MakeDirectory("udc/fe980000.usb");
  EXPECT_EQ(FirstUdc(tree.path() + "/udc"), "dummy_udc.0");
}

}  // namespace

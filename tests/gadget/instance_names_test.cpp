// The names a run takes: one set per controller, and one key file per serial
// that stays a single name in the state directory whatever the serial holds.
#include <gtest/gtest.h>

#include <string>

#include "gadget/instance_names.h"

namespace {

TEST(InstanceNames, EachControllerHasItsOwn) {
  const InstanceNames first = InstanceNamesFor("dummy_udc.0");
  const InstanceNames second = InstanceNamesFor("dummy_udc.1");
  EXPECT_EQ(first.gadget, "keyurl-dummy_udc.0");
  EXPECT_EQ(first.lock, "dummy_udc.0.lock");
  EXPECT_EQ(first.ffs, "dummy_udc.0.ffs");
  EXPECT_NE(first.gadget, second.gadget);
  EXPECT_NE(first.lock, second.lock);
  EXPECT_NE(first.ffs, second.ffs);
  // The lock and the mount point share a directory: never one name.
  EXPECT_NE(first.lock, first.ffs);
}

TEST(InstanceNames, DefaultKeyFileIsOnePerSerial) {
  struct {
    const char* serial;
    const char* file;
  } cases[] = {
      // The default serial keeps the key file of the runs before serials.
      {"0001", "/var/lib/keyurl-gadget/key"},
      {"0002", "/var/lib/keyurl-gadget/key-0002"},
      {"KEY-2_b.c", "/var/lib/keyurl-gadget/key-KEY-2_b.c"},
      // A serial could otherwise name another directory or another key's file.
      {"../key", "/var/lib/keyurl-gadget/key-..%2Fkey"},
      {"a/b", "/var/lib/keyurl-gadget/key-a%2Fb"},
      {"..", "/var/lib/keyurl-gadget/key-.."},
      {"1 %", "/var/lib/keyurl-gadget/key-1%20%25"},
      {"%2F", "/var/lib/keyurl-gadget/key-%252F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    EXPECT_EQ(DefaultKeyFileFor("/var/lib/keyurl-gadget", c.serial), c.file);
  }
}

}  // namespace

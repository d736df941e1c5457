// The Linux port on a machine of the test's own: sysfs and /dev in a
// temporary tree, the key lock in the tree's "lock" directory, and hidraw
// nodes that a test installs as fakes (fake_hidraw.h). Everything is given
// back to the real machine when the test ends.
#pragma once

#include <gtest/gtest.h>

#include "platform/linux/linux_platform.h"
#include "tests/support/fake_hidraw.h"
#include "tests/support/temp_tree.h"

class FakeLinuxMachine : public testing::Test {
 protected:
  void SetUp() override {
    keyurl_linux::SetSystemRoot(tree.path().c_str());
    tree.MakeDirectory("lock");
    keyurl_linux::SetLockDirectory((tree.path() + "/lock").c_str());
  }
  void TearDown() override {
    RemoveFakeNodes();
    keyurl_linux::SetLockDirectory(nullptr);
    keyurl_linux::SetSystemRoot(nullptr);
  }

  TempTree tree;
};

// KEYURL_SYSROOT points only the tests' own build of keyurl at a fake sysfs.
// The shipped programs and library take nothing from it: run with the
// variable naming a tree that holds a key, they search the machine's own
// sysfs, never report that key and open nothing in the tree.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_tree.h"

namespace {

const std::string kKeyurl = KEYURL_BIN;
const std::string kVirtual = KEYURL_VIRTUAL_BIN;
const std::string kKeyurlTestRoot = KEYURL_TEST_ROOT_BIN;
const std::string kCHost = KEYURL_C_HOST_BIN;
// Where a search on this machine lists its hidraw nodes.
const std::string kMachineHidraw = "/sys/class/hidraw";

// An inotify watch on some directories: Seen() counts the opens and reads of
// them, or of files in them, since it was last called.
class Watch {
 public:
  Watch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~Watch() {
    if (fd_ >= 0) close(fd_);
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  bool Add(const std::string& directory) {
    return fd_ >= 0 && inotify_add_watch(fd_, directory.c_str(), IN_OPEN | IN_ACCESS) >= 0;
  }
  int Seen() {
    int events = 0;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got <= 0) {
        EXPECT_TRUE(got < 0 && errno == EAGAIN) << "the watch broke";
        return events;
      }
      for (ssize_t at = 0; at < got; ++events)
        at += static_cast<ssize_t>(sizeof(inotify_event) +
                                   reinterpret_cast<const inotify_event*>(buffer + at)->len);
    }
  }

 private:
  int fd_;
};

// A fake sysfs with the key's hidraw entry but no device node behind it
// (keyurl list tells such a key did not open), every directory of it
// watched, and a watch on the machine's own hidraw class directory.
class TreeRootVariable : public testing::Test {
 protected:
  void SetUp() override {
    machine.AddHidraw(5, 0x3689, 0x8762, "Key");
    machine.MakeDirectory("dev");
    // Open to every user, so a program run as nobody is not kept out of the
    // tree by its permissions: a failed open would not be seen.
    ASSERT_EQ(chmod(machine.path().c_str(), 0755), 0);
    for (const char* directory : {"", "/sys", "/sys/class", "/sys/class/hidraw",
                                  "/sys/class/hidraw/hidraw5", "/sys/class/hidraw/hidraw5/device",
                                  "/dev"}) {
      ASSERT_TRUE(tree.Add(machine.path() + directory)) << directory;
    }
    // A search that ran shows here; without it, a program that looked
    // nowhere at all would pass.
    ASSERT_TRUE(machine_hidraw.Add(kMachineHidraw))
        << kMachineHidraw << " cannot be watched: is the hidraw driver loaded?";
  }

  RunSetup WithVariable(bool as_nobody = false) {
    RunSetup setup;
    setup.env = {"LC_ALL=C.UTF-8", "KEYURL_SYSROOT=" + machine.path()};
    setup.as_nobody = as_nobody;
    return setup;
  }

  TempTree machine;
  Watch tree;
  Watch machine_hidraw;
};

TEST_F(TreeRootVariable, OnlyTheTestBuildOfKeyurlTakesIt) {
  // The tests' build searches the tree and finds the key's entry there.
  RunResult r = RunProgram({kKeyurlTestRoot, "list"}, WithVariable());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, machine.path() + "/dev/hidraw5  3689:8762  is the key, but it did "
                                               "not open"))
      << r.out;
  EXPECT_GT(tree.Seen(), 0);
  EXPECT_EQ(machine_hidraw.Seen(), 0);

  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{kKeyurl, "list"}, {kKeyurl, "--json", "list"}}) {
    const std::string command = argv[0] + " " + argv[1];
    r = RunProgram(argv, WithVariable());
    EXPECT_EQ(r.status, 0) << command << ": " << r.err;
    EXPECT_FALSE(Contains(r.out + r.err, machine.path())) << command << ":\n" << r.out << r.err;
    EXPECT_EQ(tree.Seen(), 0) << command << " looked into the tree";
    EXPECT_GT(machine_hidraw.Seen(), 0) << command << " did not search the machine";
  }

  // keyurl-virtual has no sysfs to search, and must not start taking the
  // tree's.
  TempTree elsewhere;
  r = RunProgram({kVirtual, "--key-file", elsewhere.path() + "/key", "list"}, WithVariable());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(Contains(r.out + r.err, machine.path())) << r.out << r.err;
  EXPECT_EQ(tree.Seen(), 0) << "keyurl-virtual looked into the tree";
}

// A C host of libkeyurl.so, its path buffer empty so that the library
// searches. It runs as nobody, who may open no key's node here, so that the
// search cannot write to a key this machine may have.
TEST_F(TreeRootVariable, TheSharedLibraryDoesNotTakeIt) {
  ASSERT_EQ(geteuid(), 0u) << "runs the host as nobody: needs root";
  RunResult r = RunProgram({kCHost, "http://a.b/"}, WithVariable(true));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("0 ", 0), 0u) << r.out;
  EXPECT_FALSE(Contains(r.out, machine.path())) << r.out;
  EXPECT_EQ(tree.Seen(), 0) << "libkeyurl.so looked into the tree";
  EXPECT_GT(machine_hidraw.Seen(), 0) << "libkeyurl.so did not search the machine";
}

}  // namespace

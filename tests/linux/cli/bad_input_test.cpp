// keyurl and keyurl-virtual given what they cannot use: a huge web address,
// bytes that are not text, a --device that is no device, a key file that is
// no key. Each gets a sentence and a nonzero exit, nothing hangs, and a key
// file that cannot be read as a key is never written over.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/linux/programs.h"
#include "tests/support/planted_files.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_tree.h"

namespace {

class BadInput : public testing::Test {
 protected:
  // Runs a command with the locale's text in UTF-8 and no hidraw nodes (an
  // empty sysfs), and tells how long it took.
  RunResult Run(std::vector<std::string> argv, bool as_nobody = false) {
    RunSetup setup;
    setup.env = {"LC_ALL=C.UTF-8", "KEYURL_SYSROOT=" + tree.path() + "/empty-machine"};
    setup.as_nobody = as_nobody;
    const auto start = std::chrono::steady_clock::now();
    RunResult r = RunProgram(argv, setup);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
  }
  RunResult Virtual(std::vector<std::string> args, bool as_nobody = false) {
    args.insert(args.begin(), {kVirtual, "--key-file", key_file});
    return Run(args, as_nobody);
  }

  TempTree tree;
  std::string key_file = tree.path() + "/key";
  double seconds = 0;
};

TEST_F(BadInput, AHugeWebAddressIsRefusedWithItsLength) {
  std::ofstream(key_file, std::ios::binary) << WholeKeyFile();
  const std::string url = "http://" + std::string(99993, 'a');  // 100000 bytes
  RunResult r = Virtual({"set", url});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "The web address has 100000 bytes; the key holds at most 165.")) << r.err;
  EXPECT_TRUE(Contains(r.err, kLengthMessage));
  EXPECT_EQ(ReadFile(key_file), WholeKeyFile()) << "the key's memory changed";
  r = Run({kKeyurlTestRoot, "set", url});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "The web address has 100000 bytes")) << r.err;
}

TEST_F(BadInput, BytesThatAreNotUtf8AreRefusedBeforeTheKeyIsTouched) {
  struct Case {
    std::string url;
    const char* sentence;
  };
  const Case cases[] = {
      {"http://a\xff/", "not UTF-8 text: byte 9 of it is 0xFF."},
      {"http://\xc0\xaf", "byte 8 of it is 0xC0."},           // overlong "/"
      {"http://\xed\xa0\x80/", "byte 8 of it is 0xED."},      // a surrogate
      {"http://\xe4\xb8", "byte 8 of it is 0xE4."},           // cut short
      {"\xf4\x90\x80\x80", "byte 1 of it is 0xF4."},          // above U+10FFFF
      {"http://x/\x80", "byte 10 of it is 0x80."},
  };
  for (const Case& c : cases) {
    for (const std::string& program : {kVirtual, kKeyurlTestRoot}) {
      std::vector<std::string> argv = {program, "set", c.url};
      if (program == kVirtual) argv.insert(argv.begin() + 1, {"--key-file", key_file});
      RunResult r = Run(argv);
      EXPECT_EQ(r.status, 2) << program << " " << c.sentence;
      EXPECT_TRUE(Contains(r.err, c.sentence)) << r.err;
      EXPECT_FALSE(Contains(r.err, "写入加密锁错误")) << "the key was tried";
    }
    EXPECT_FALSE(std::filesystem::exists(key_file)) << "a key file was made";
  }
  // Text that is UTF-8 goes into the key as code page 936: two bytes a
  // Chinese character.
  RunResult r = Virtual({"set", "http://例子.cn/"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(key_file).substr(329, 16), "\x0F" "http://\xC0\xFD\xD7\xD3.cn/");
}

struct DevicePath {
  std::string name;
  std::string path;
  std::string sentence;  // after "No key answers at PATH"
};

TEST_F(BadInput, DevicePathsWhereNoDeviceIsGetASentence) {
  tree.MakeDirectory("a-directory");
  tree.Write("a-file", "not a device\n");
  const std::string fifo = tree.path() + "/a-fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string dangling = tree.path() + "/a-dangling-link";
  ASSERT_EQ(symlink("/nonexistent/hidraw7", dangling.c_str()), 0);
  // A terminal: the far end of a pseudo-terminal, held open here.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);

  const std::vector<DevicePath> cases = {
      {"directory", tree.path() + "/a-directory", ": it is a directory, not a device."},
      {"fifo", fifo, ": it is a FIFO, not a device."},
      {"regular file", tree.path() + "/a-file", ": it is a regular file, not a device."},
      {"/dev/null", "/dev/null", "."},
      {"terminal", terminal, "."},
      {"dangling link", dangling,
       ": it is a symbolic link to /nonexistent/hidraw7, where nothing is."},
      {"nothing", tree.path() + "/nothing", ": nothing is there."},
  };
  for (const DevicePath& c : cases) {
    for (const std::string& program : {kVirtual, kKeyurlTestRoot}) {
      std::vector<std::string> argv = {program, "set", "http://a.b/", "--device", c.path};
      if (program == kVirtual) argv.insert(argv.begin() + 1, {"--key-file", key_file});
      RunResult r = Run(argv);
      EXPECT_EQ(r.status, 1) << program << " --device " << c.name;
      EXPECT_TRUE(Contains(r.err, "No key answers at " + c.path + c.sentence))
          << program << " --device " << c.name << ":\n" << r.err;
      EXPECT_LT(seconds, 10.0) << program << " --device " << c.name << " took long";
    }
  }
  close(master);
  // The FIFO and the file are as they were.
  struct stat status;
  ASSERT_EQ(stat(fifo.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_EQ(ReadFile(tree.path() + "/a-file"), "not a device\n");
}

// --device goes into a path buffer of 260 bytes, the terminator included:
// a path of 259 bytes is tried as the key's, one of 260 is refused before
// anything else is done with it.
TEST_F(BadInput, DevicePathIsBoundByThePathBuffer) {
  ASSERT_LT(tree.path().size(), 200u) << "the path's last part would be over 255 bytes";
  for (const std::size_t length : {259u, 260u}) {
    std::string path = tree.path() + "/";
    path += std::string(length - path.size(), 'd');
    for (const std::string& program : {kVirtual, kKeyurlTestRoot}) {
      std::vector<std::string> argv = {program, "set", "http://a.b/", "--device", path};
      if (program == kVirtual) argv.insert(argv.begin() + 1, {"--key-file", key_file});
      RunResult r = Run(argv);
      if (length == 259) {
        EXPECT_EQ(r.status, 1) << program;
        EXPECT_TRUE(Contains(r.err, "No key answers at " + path + ": nothing is there."))
            << program << ":\n" << r.err;
      } else {
        EXPECT_EQ(r.status, 2) << program;
        EXPECT_TRUE(Contains(r.err, "The device path is longer than 259 bytes.")) << r.err;
      }
    }
  }
}

struct KeyFileCase {
  const char* name;
  const char* sentence;
};

class BadKeyFile : public BadInput {
 protected:
  // Every command, with and without the options that save the key, fails
  // with the sentence and leaves the file as it was.
  void ExpectRefusedEverywhere(const std::string& sentence, bool as_nobody = false) {
    const std::vector<std::vector<std::string>> commands = {
        {"set", "http://a.b/"}, {"show"}, {"list"}, {"--key-type", "3", "set", "http://a.b/"},
        {"--password", "0123456789ABCDEF", "set", "http://a.b/"}, {"--json", "set", "http://a.b/"}};
    const std::vector<std::string> before = EntriesOf(tree.path());
    for (const auto& command : commands) {
      RunResult r = Virtual(command, as_nobody);
      std::string line;
      for (const std::string& part : command) line += part + " ";
      EXPECT_EQ(r.status, 1) << line;
      // With --json the sentence is in the one object, beside its code.
      const bool json = command.front() == "--json";
      EXPECT_TRUE(Contains(json ? r.out : r.err, sentence)) << line << ":\n" << r.out << r.err;
      if (json) {
        EXPECT_TRUE(Contains(r.out, "\"error\":\"key_file\"")) << r.out;
        EXPECT_EQ(r.err, "") << line;
      }
      EXPECT_LT(seconds, 10.0) << line << " took long";
      EXPECT_EQ(EntriesOf(tree.path()), before) << line << ": files came or went";
    }
  }
};

TEST_F(BadKeyFile, TruncatedOrTooLongIsRefusedAndKept) {
  for (std::size_t size : {0u, 100u, 2047u, 2049u, 2056u, 2058u, 3000u, 100000u}) {
    const std::string bytes(size, '\x42');
    std::ofstream(key_file, std::ios::binary | std::ios::trunc) << bytes;
    ExpectRefusedEverywhere("The key file " + key_file + " holds " + std::to_string(size) +
                            " bytes, which is no virtual key (2057 bytes).");
    EXPECT_EQ(ReadFile(key_file), bytes) << size;
  }
}

TEST_F(BadKeyFile, UnreadableIsRefusedAndKept) {
  std::ofstream(key_file, std::ios::binary) << WholeKeyFile();
  ASSERT_EQ(chmod(key_file.c_str(), 0), 0);
  // Root reads any file: the commands then run as nobody, whose key file
  // and directory these are.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(tree.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(key_file.c_str(), 65534, 65534), 0);
  }
  ExpectRefusedEverywhere("The key file " + key_file + " cannot be read: Permission denied.", root);
  ASSERT_EQ(chmod(key_file.c_str(), 0600), 0);
  EXPECT_EQ(ReadFile(key_file), WholeKeyFile());
}

TEST_F(BadKeyFile, DirectoryIsRefusedAndKept) {
  tree.Write("key/inside", "x");
  ExpectRefusedEverywhere("The key file " + key_file +
                          " is a directory, not a file that a virtual key is kept in.");
  EXPECT_EQ(EntriesOf(key_file), std::vector<std::string>{"inside"});
}

TEST_F(BadKeyFile, FifoIsRefusedWithoutWaitingForAWriter) {
  ASSERT_EQ(mkfifo(key_file.c_str(), 0600), 0);
  ExpectRefusedEverywhere("The key file " + key_file + " is a FIFO");
  struct stat status;
  ASSERT_EQ(stat(key_file.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

TEST_F(BadKeyFile, DeviceIsRefusedAndNeverReplaced) {
  // A character device of the test's own, numbered 0:0 (no device at all,
  // the one a user without root may make), so that a command that replaced
  // it could harm nothing.
  ASSERT_EQ(mknod(key_file.c_str(), S_IFCHR | 0666, makedev(0, 0)), 0) << std::strerror(errno);
  ExpectRefusedEverywhere("The key file " + key_file + " is a character device");
  struct stat status;
  ASSERT_EQ(stat(key_file.c_str(), &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
  EXPECT_EQ(status.st_rdev, makedev(0, 0));
}

TEST_F(BadKeyFile, DanglingLinkIsRefusedAndKept) {
  ASSERT_EQ(symlink("gone/key", key_file.c_str()), 0);
  ExpectRefusedEverywhere("The key file " + key_file +
                          " is a symbolic link to gone/key; a key file is never reached through a link.");
  EXPECT_TRUE(std::filesystem::is_symlink(key_file));
}

// Not even a link to a key file of the user's own is followed: whoever
// could make the link could point it at any file.
TEST_F(BadKeyFile, LinkToAKeyIsRefusedAndBothAreKept) {
  std::ofstream(tree.path() + "/real-key", std::ios::binary) << WholeKeyFile();
  ASSERT_EQ(symlink("real-key", key_file.c_str()), 0);
  ExpectRefusedEverywhere("The key file " + key_file +
                          " is a symbolic link to real-key; a key file is never reached through a link.");
  EXPECT_TRUE(std::filesystem::is_symlink(key_file));
  EXPECT_EQ(ReadFile(tree.path() + "/real-key"), WholeKeyFile());
}

// A new key file holds the write password: it is its owner's alone.
TEST_F(BadInput, NewKeyFileIsTheOwnersAlone) {
  RunResult r = Virtual({"set", "http://a.b/"});
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat status;
  ASSERT_EQ(stat(key_file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // A file that was there keeps its mode.
  ASSERT_EQ(chmod(key_file.c_str(), 0644), 0);
  ASSERT_EQ(Virtual({"set", "http://a.c/"}).status, 0);
  ASSERT_EQ(stat(key_file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
}

TEST_F(BadInput, EmptyKeyFileOptionIsAUsageError) {
  RunResult r = Run({kVirtual, "--key-file", "", "show"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(Contains(r.err, "--key-file needs a file name that is not empty.")) << r.err;
}

}  // namespace

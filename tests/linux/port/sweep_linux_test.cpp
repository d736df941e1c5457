// The fault sweep on the Linux port: SetWebAddr over a fake sysfs and fake
// hidraw nodes, with every kernel call of the hidraw layer (open, ioctl,
// close, and the duplicate and hang-up test of the descriptor kept between
// commands), every C heap allocation of the library's objects and every C++
// allocation (operator new, replaced in this program: the port's objects,
// strings and tables) made to fail in turn; so is every other call the port
// makes of the system: the lock file's open, fchmod, flock and close, the
// reads of sysfs and uevent files, and the box's writes to standard error
// (reached through the linker's --wrap). Every run must end with 1 and the
// success message and no box, or 0 and the write failure message and one box
// (one line on standard error); no exception out of SetWebAddr, every node
// and every other descriptor closed, every heap block freed, the key lock
// free again, the path empty or the key's, and only the record's bytes in
// the key.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "include/keyurl.h"
#include "platform/linux/hidraw_io.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/node_keeper.h"
#include "platform/winapi.h"
#include "tests/support/fake_hidraw.h"
#include "tests/support/fake_linux_machine.h"
#include "tests/support/heap_faults.h"
#include "tests/support/messages_936.h"

namespace {

const std::string kUrl = "https://example.com/";
const std::string kWriteFailureUtf8 = "写入加密锁错误，可能是写密码不正确。";

// Fault points: kernel calls and heap allocations, counted in order.
long points = 0;
long fail_at = 0;
const char* failed = nullptr;
// After the failed point every allocation fails too, as when the heap is
// used up: the failure's own path (the box above all) then has no memory.
bool heap_gone = false;

bool IsAllocation(const char* what) {
  return std::strcmp(what, "malloc") == 0 || std::strcmp(what, "calloc") == 0 ||
         std::strcmp(what, "realloc") == 0 || std::strcmp(what, "new") == 0 ||
         std::strcmp(what, "new[]") == 0;
}

bool Point(const char* what) {
  ++points;
  if (fail_at == 0 || points < fail_at) return false;
  if (points == fail_at) {
    failed = what;
    return true;
  }
  return heap_gone && IsAllocation(what);
}

const keyurl_linux::HidrawIo* inner = nullptr;

// The system calls below are fault points only while SetWebAddr runs, and
// not when the fake nodes make them.
bool in_run = false;
int kernel_side = 0;

bool SystemPoint(const char* what) { return in_run && kernel_side == 0 && Point(what); }

// The fake nodes and the key model stand in for the kernel and the device:
// what they allocate, or ask of the system, is no fault point of the port's.
struct KernelSide {
  KernelSide() {
    heap_faults::Pause();
    ++kernel_side;
  }
  ~KernelSide() {
    --kernel_side;
    heap_faults::Resume();
  }
  KernelSide(const KernelSide&) = delete;
  KernelSide& operator=(const KernelSide&) = delete;
};

int CountedOpen(const char* path, bool read, bool write) {
  if (Point("open")) {
    errno = EIO;
    return -1;
  }
  KernelSide kernel;
  return inner->open(path, read, write);
}

// close(2) releases the descriptor even when it reports an error.
int CountedClose(int fd) {
  int result;
  {
    KernelSide kernel;
    result = inner->close(fd);
  }
  if (Point("close")) {
    errno = EIO;
    return -1;
  }
  return result;
}

int CountedIoctl(int fd, unsigned long request, void* argument) {
  if (Point("ioctl")) {
    errno = EIO;
    return -1;
  }
  KernelSide kernel;
  return inner->ioctl(fd, request, argument);
}

// The second descriptor the port keeps of the key's node.
int CountedDuplicate(int fd) {
  if (Point("duplicate")) {
    errno = EMFILE;
    return -1;
  }
  KernelSide kernel;
  return inner->duplicate(fd);
}

// A poll that fails counts as a hang-up: the port lets the node go.
bool CountedHungUp(int fd) {
  if (Point("hung_up")) return true;
  KernelSide kernel;
  return inner->hung_up(fd);
}

// fstat(2) of a descriptor; failing, the node cannot be told apart from
// others, and what was kept about it is not used.
unsigned long long CountedNodeId(int fd) {
  if (Point("node_id")) return 0;
  KernelSide kernel;
  return inner->node_id(fd);
}

}  // namespace

// The port's own calls of the system, each a fault point that fails as the
// kernel or the C library would.
extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_openat(int directory, const char* path, int flags, ...);
ssize_t __real_read(int fd, void* buffer, size_t size);
int __real_close(int fd);
int __real_fchmod(int fd, mode_t mode);
int __real_flock(int fd, int operation);
size_t __real_fwrite(const void* data, size_t size, size_t count, FILE* stream);
int __real_fputc(int c, FILE* stream);

namespace {
mode_t ModeArgument(int flags, va_list arguments) {
  const bool takes_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return takes_mode ? va_arg(arguments, mode_t) : 0;
}
}  // namespace

int __wrap_open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  if (SystemPoint("open(2)")) {
    errno = EACCES;
    return -1;
  }
  return __real_open(path, flags, mode);
}

int __wrap_openat(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  if (SystemPoint("openat")) {
    errno = EACCES;
    return -1;
  }
  return __real_openat(directory, path, flags, mode);
}

ssize_t __wrap_read(int fd, void* buffer, size_t size) {
  if (SystemPoint("read")) {
    errno = EIO;
    return -1;
  }
  return __real_read(fd, buffer, size);
}

// close(2) releases the descriptor even when it reports an error.
int __wrap_close(int fd) {
  const int result = __real_close(fd);
  if (SystemPoint("close(2)")) {
    errno = EIO;
    return -1;
  }
  return result;
}

int __wrap_fchmod(int fd, mode_t mode) {
  if (SystemPoint("fchmod")) {
    errno = EPERM;
    return -1;
  }
  return __real_fchmod(fd, mode);
}

int __wrap_flock(int fd, int operation) {
  if (SystemPoint("flock")) {
    errno = ENOLCK;
    return -1;
  }
  return __real_flock(fd, operation);
}

size_t __wrap_fwrite(const void* data, size_t size, size_t count, FILE* stream) {
  if (stream == stderr && SystemPoint("stderr fwrite")) return 0;
  return __real_fwrite(data, size, count, stream);
}

int __wrap_fputc(int c, FILE* stream) {
  if (stream == stderr && SystemPoint("stderr fputc")) return EOF;
  return __real_fputc(c, stream);
}
}  // extern "C"

namespace {

const keyurl_linux::HidrawIo kCountedIo = {CountedOpen,      CountedClose,  CountedIoctl,
                                           CountedDuplicate, CountedHungUp, CountedNodeId};

// The process's open descriptors: the lock file's among them, which the
// fake nodes' count does not see.
int OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.' ? 1 : 0;
  closedir(dir);
  return count - 1;  // the listing's own
}

std::uint8_t Before(int address) { return static_cast<std::uint8_t>(0x80 | (address * 7)); }

struct Outcome {
  long points = 0;
  std::string failed;
  int result = -1;
};

class LinuxSweep : public FakeLinuxMachine {
 protected:
  void SetUp() override {
    FakeLinuxMachine::SetUp();
    // The box's text in UTF-8, whatever locale the test was started in.
    const char* locale = std::getenv("LC_ALL");
    saved_locale = locale != nullptr ? locale : "";
    had_locale = locale != nullptr;
    setenv("LC_ALL", "C.UTF-8", 1);
    tree.AddHidraw(0, 0x046D, 0xC077);
    tree.AddHidraw(1, 0x3689, 0x8762);
    tree.AddHidraw(3, 0x3689, 0x8762);
    key_path = tree.path() + "/dev/hidraw3";
  }
  void TearDown() override {
    if (had_locale) {
      setenv("LC_ALL", saved_locale.c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
    FakeLinuxMachine::TearDown();
  }
  // The key given at a character device's path, so that HidD_GetAttributes
  // reads the version from sysfs: /sys/dev/char/M:m/device/../../bcdDevice
  // of the fake tree. The fake nodes answer by path; /dev/null itself is
  // never opened.
  void KeyAtCharacterDevice() {
    key_path = "/dev/null";
    struct stat status;
    ASSERT_EQ(stat(key_path.c_str(), &status), 0);
    ASSERT_TRUE(S_ISCHR(status.st_mode));
    tree.MakeDirectory("sys/dev/char/" + std::to_string(major(status.st_rdev)) + ":" +
                       std::to_string(minor(status.st_rdev)) + "/device");
    tree.Write("sys/dev/char/bcdDevice", "0123\n");
  }

  // A mouse, a key the user may not open, then the key.
  void InstallNodes() {
    FakeNode mouse;
    mouse.path = tree.path() + "/dev/hidraw0";
    mouse.descriptor = MouseDescriptor();
    mouse.vendor = 0x046D;
    mouse.product = static_cast<std::int16_t>(0xC077);
    FakeNode locked;
    locked.path = tree.path() + "/dev/hidraw1";
    locked.descriptor = KeyDescriptor();
    locked.vendor = 0x3689;
    locked.product = static_cast<std::int16_t>(0x8762);
    locked.open_errno = EACCES;
    FakeNode usable = locked;
    usable.path = key_path;
    usable.open_errno = 0;
    usable.key = &key;
    InstallFakeNodes({mouse, locked, usable}, true);
    inner = &keyurl_linux::CurrentHidrawIo();
    keyurl_linux::SetHidrawIo(&kCountedIo);
  }

  Outcome Run(long k, int type, bool empty_path, bool heap_gone_after) {
    // Made afresh by the run (opened, created, opened to everyone), or there.
    if (fresh_lock) unlink((tree.path() + "/lock/ex_sim.lock").c_str());
    key = KeyModel{};
    key.type = static_cast<std::uint8_t>(type);
    if (refusing) KeyModelSetPassword(&key, 1, 2);
    for (int a = 0; a < 2048; ++a) key.memory[a] = Before(a);
    InstallNodes();
    char path[260] = {};
    if (!empty_path) std::snprintf(path, sizeof path, "%s", key_path.c_str());
    char message[64] = {};
    const int descriptors_before = OpenDescriptors();

    // The box goes to standard error: catch it in a pipe.
    int box[2];
    EXPECT_EQ(pipe2(box, O_NONBLOCK | O_CLOEXEC), 0);
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(box[1], 2);

    points = 0;
    fail_at = k;
    failed = nullptr;
    heap_gone = heap_gone_after;
    heap_faults::SetFaultPoint(Point);
    heap_faults::Start();
    int result = -1;
    bool escaped = false;
    in_run = true;
    try {
      result = SetWebAddr(kUrl.c_str(), path, message);
    } catch (...) {
      escaped = true;
    }
    in_run = false;
    const long run_points = points;
    const char* run_failed = failed;
    fail_at = 0;
    // The descriptor the port may keep of the key's node is what the
    // process's exit would close; nothing else may stay open.
    const long open_after = FakeNodeStats().open_fds;
    const bool kept_is_key = keyurl_linux::KeptNodePath() == key_path;
    keyurl_linux::ReleaseKeptNode();
    const int blocks_left = heap_faults::Stop();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(box[1]);
    std::string shown;
    char chunk[512];
    for (ssize_t got; (got = read(box[0], chunk, sizeof chunk)) > 0;)
      shown.append(chunk, static_cast<std::size_t>(got));
    close(box[0]);
    const int descriptors_after = OpenDescriptors();

    Outcome outcome;
    outcome.points = run_points;
    outcome.failed = run_failed == nullptr ? "" : run_failed;
    outcome.result = result;
    const std::string where = "fault point " + std::to_string(k) + " (" + outcome.failed + ")";
    SCOPED_TRACE(where);
    EXPECT_FALSE(escaped) << "an exception left SetWebAddr";
    EXPECT_EQ(blocks_left, 0) << "heap blocks not freed";
    EXPECT_TRUE(open_after == 0 || (open_after == 1 && kept_is_key))
        << open_after << " hidraw descriptors left open";
    EXPECT_EQ(FakeNodeStats().open_fds, 0) << "hidraw nodes left open";
    EXPECT_EQ(descriptors_after, descriptors_before) << "descriptors left open";
    if (result == 1) {
      EXPECT_EQ(std::string(message), kSuccess936);
      EXPECT_EQ(shown, "") << "no box";
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(std::string(message), kWriteFailure936);
      // One box, in the terminal's character set (UTF-8 here); with the heap
      // gone it has no memory to convert, and shows the message's own bytes.
      // A write to standard error that failed leaves its part out.
      // When every run shows the box, an allocation of the box's own that
      // failed leaves it the message's own bytes too.
      const bool box_unconverted =
          heap_gone_after || (refusing && IsAllocation(outcome.failed.c_str()) &&
                              shown == kWriteFailure936 + "\n");
      const std::string box = box_unconverted ? kWriteFailure936 : kWriteFailureUtf8;
      if (outcome.failed == "stderr fwrite") {
        EXPECT_EQ(shown, "\n") << "the box's text failed";
      } else if (outcome.failed == "stderr fputc") {
        EXPECT_EQ(shown, box) << "the box's line end failed";
      } else {
        EXPECT_EQ(shown, box + "\n") << "one box";
      }
    }
    if (empty_path) {
      EXPECT_TRUE(path[0] == '\0' || path == key_path) << path;
    } else {
      EXPECT_EQ(std::string(path), key_path);
    }
    // Only the record's bytes, at its addresses; all of them when stored.
    // Each byte is worked out where it is asked for: GCC 12 sees copies into
    // a vector sized at run time as out of their bounds (-Warray-bounds)
    // when they are not.
    const int record_end = 330 + static_cast<int>(kUrl.size());
    auto record_byte = [&](int a) -> std::uint8_t {
      if (a < 328) return static_cast<std::uint8_t>("Kelmor6A"[a - 320]);
      if (a == 328) return 1;
      if (a == 329) return static_cast<std::uint8_t>(kUrl.size());
      return static_cast<std::uint8_t>(kUrl[a - 330]);
    };
    for (int a = 0; a < 2048; ++a) {
      const bool in_record = a >= 320 && a < record_end;
      if (result == 1 && in_record) {
        EXPECT_EQ(key.memory[a], record_byte(a)) << "at " << a;
      } else if (in_record) {
        EXPECT_TRUE(key.memory[a] == record_byte(a) || key.memory[a] == Before(a)) << "at " << a;
      } else {
        EXPECT_EQ(key.memory[a], Before(a)) << "at " << a;
      }
    }
    // The key lock is free: another taker gets it at once.
    keyurl_linux::SetHidrawIo(nullptr);
    HANDLE lock = CreateSemaphoreA(nullptr, 1, 1, "ex_sim");
    EXPECT_NE(lock, nullptr);
    if (lock != nullptr) {
      EXPECT_EQ(WaitForSingleObject(lock, 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "ex_sim still held";
      ReleaseSemaphore(lock, 1, nullptr);
      CloseHandle(lock);
    }
    return outcome;
  }

  // What the C++ library and the port make once and keep for the life of
  // the process (the locale's number caches, the buckets of the table of
  // live objects) is made by one call before the sweep: every run then
  // starts where a host's second call starts, and all it takes must come
  // back.
  void WarmUp(int type, bool empty_path) {
    heap_gone = false;
    key = KeyModel{};
    key.type = static_cast<std::uint8_t>(type);
    if (refusing) KeyModelSetPassword(&key, 1, 2);
    InstallNodes();
    char path[260] = {};
    if (!empty_path) std::snprintf(path, sizeof path, "%s", key_path.c_str());
    char message[64] = {};
    ASSERT_EQ(SetWebAddr(kUrl.c_str(), path, message), refusing ? 0 : 1);
    keyurl_linux::ReleaseKeptNode();
  }

  void Sweep(const char* name, int type, bool empty_path, bool heap_gone_after) {
    WarmUp(type, empty_path);
    if (HasFatalFailure()) return;
    const Outcome clean = Run(0, type, empty_path, heap_gone_after);
    ASSERT_EQ(clean.result, refusing ? 0 : 1) << name;
    std::map<std::string, int> by_kind;
    for (long k = 1; k <= clean.points; ++k) {
      const Outcome outcome = Run(k, type, empty_path, heap_gone_after);
      ASSERT_FALSE(outcome.failed.empty()) << "fault point " << k << " not reached";
      ++by_kind[outcome.failed];
      if (HasFailure()) return;  // one report is enough, and the lock may be stuck
    }
    std::string kinds;
    for (const auto& [kind, count] : by_kind) kinds += " " + kind + ":" + std::to_string(count);
    std::printf("linux sweep: %s: %ld failure points covered;%s\n", name, clean.points, kinds.c_str());
  }

  KeyModel key;
  std::string key_path;
  bool fresh_lock = false;
  bool refusing = false;  // the key takes no write: every run shows the box
  std::string saved_locale;
  bool had_locale = false;
};

TEST_F(LinuxSweep, TypeZeroKeyFoundBehindOtherNodes) {
  Sweep("type 0 key, empty path", 0, true, false);
}

TEST_F(LinuxSweep, TypeZeroKeyWithTheLockFileMadeByTheRun) {
  fresh_lock = true;
  Sweep("type 0 key, empty path, lock file made by the run", 0, true, false);
}

// Every run fails, so the box's writes to standard error are reached, and
// made to fail, too.
TEST_F(LinuxSweep, KeyThatRefusesTheWriteShowsTheBox) {
  refusing = true;
  Sweep("type 0 key refusing the write, given path", 0, false, false);
}

TEST_F(LinuxSweep, TypeThreeKeyAtAGivenPath) { Sweep("type 3 key, given path", 3, false, false); }

TEST_F(LinuxSweep, KeyAtACharacterDeviceWithItsVersionInSysfs) {
  KeyAtCharacterDevice();
  if (HasFatalFailure()) return;
  Sweep("type 0 key at a character device, given path", 0, false, false);
}

TEST_F(LinuxSweep, TypeZeroKeyWithTheHeapGoneFromEachPoint) {
  Sweep("type 0 key, empty path, heap gone after the point", 0, true, true);
}

TEST_F(LinuxSweep, TypeThreeKeyWithTheHeapGoneFromEachPoint) {
  Sweep("type 3 key, given path, heap gone after the point", 3, false, true);
}

}  // namespace

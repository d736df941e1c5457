// Another local account swaps the name of a device path between a node of
// the hidraw driver and another character device, as fast as it can, while
// root's keyurl opens that path (`keyurl --device DIR/node`, DIR writable by
// the other account). Opening a device can have effects of its own (a
// watchdog starts counting on open), so the other device must never be
// opened, not even for a moment: what the path names is looked at once, and
// only that is opened.
//
// The hidraw node carries a minor number no device has, so it never opens
// either; the other device stands for any device, and every open of it is
// seen through inotify.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "platform/winapi.h"
#include "tests/linux/security/private_machine.h"

namespace {

constexpr int kSwapBound = 60000;

long HidrawMajorNumber() {
  FILE* devices = std::fopen("/proc/devices", "r");
  if (devices == nullptr) return -1;
  char line[128];
  long found = -1;
  while (std::fgets(line, sizeof line, devices) != nullptr) {
    long number;
    char name[64];
    if (std::sscanf(line, "%ld %63s", &number, name) == 2 && std::string(name) == "hidraw")
      found = number;
  }
  std::fclose(devices);
  return found;
}

TEST(DeviceSwapAttack, APathSwappedBetweenCheckAndOpenNeverOpensTheOtherDevice) {
  ASSERT_EQ(geteuid(), 0u) << "the attack plants device nodes as another user and must run as root";
  const long hidraw = HidrawMajorNumber();
  ASSERT_GE(hidraw, 0) << "this machine's kernel has no hidraw driver";
  ChildReport report = RunInPrivateMachine({}, kSwapBound, [hidraw] {
    const std::string directory = "/tmp/swap";
    const std::string node = directory + "/node", spare = directory + "/spare";
    // A file system of its own: the private machine's /tmp takes no device nodes.
    if (mkdir(directory.c_str(), 0755) != 0 ||
        mount("tmpfs", directory.c_str(), "tmpfs", MS_NOSUID, "mode=0755,size=64k") != 0 ||
        chown(directory.c_str(), kOther, kOther) != 0 ||
        mknod(node.c_str(), S_IFCHR | 0666, makedev(hidraw, 255)) != 0 ||
        mknod(spare.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
      Report("setup", "failed");
      return;
    }
    // Watched by inode: the watch follows the other device whatever its name.
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, spare.c_str(), IN_OPEN) < 0) {
      Report("setup", "no inotify");
      return;
    }
    // The check itself: an open of the other device is seen.
    int probe = open(spare.c_str(), O_RDONLY | O_CLOEXEC);
    if (probe >= 0) close(probe);
    inotify_event events[64];
    long seen = 0;
    for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;)
      seen += got / static_cast<ssize_t>(sizeof(inotify_event));
    Report("probe seen", std::to_string(seen));
    auto* swaps = static_cast<std::atomic<long>*>(
        mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    new (swaps) std::atomic<long>(0);
    pid_t swapper = fork();
    if (swapper == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(kOther) != 0 || setuid(kOther) != 0) _exit(1);
      for (;;) {
        if (renameat2(AT_FDCWD, node.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE) == 0)
          swaps->fetch_add(1);
      }
    }
    long opened = 0, tries = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end || swaps->load() < 1000) {
      HANDLE device = CreateFileA(node.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
      ++tries;
      if (device != INVALID_HANDLE_VALUE) {
        ++opened;
        CloseHandle(device);
      }
      if (std::chrono::steady_clock::now() > end + std::chrono::seconds(20)) break;
    }
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    long other_opens = 0;
    for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;)
      other_opens += got / static_cast<ssize_t>(sizeof(inotify_event));
    Report("setup", "done");
    Report("tries", std::to_string(tries));
    Report("swaps", std::to_string(swaps->load()));
    Report("handles", std::to_string(opened));
    Report("other device opened", std::to_string(other_opens));
  });
  ASSERT_TRUE(report.ended) << report.All();
  ASSERT_EQ(report.Value("setup"), "done") << report.All();
  EXPECT_GE(std::stol(report.Value("swaps")), 1000) << report.All();
  EXPECT_EQ(report.Value("handles"), "0") << report.All();
  EXPECT_EQ(report.Value("other device opened"), "0") << report.All();
  EXPECT_EQ(report.Value("probe seen"), "1") << report.All();
  std::printf("swap attack: %s tries, %s swaps\n", report.Value("tries").c_str(),
              report.Value("swaps").c_str());
}

}  // namespace

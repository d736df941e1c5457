// The gadget's run directory, taken by root, against what another user (4242)
// left at its names first: the directory itself, its lock and its mount
// point. Everything the other user makes is made by a child that became that
// user; what root does runs in a child with a time limit, so an open that
// blocks fails the test instead of hanging it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "gadget/instance_names.h"
#include "gadget/run_dir.h"
#include "tests/support/planted_files.h"
#include "tests/support/temp_tree.h"

namespace {

// What a bounded child reported. ok and error mean something only when finished is true.
struct Outcome {
  bool finished = false;  // false: it had not answered after 5 seconds, and was killed
  bool ok = false;
  std::string error;
};

// Runs step in a forked child, which writes "1" or "0" followed by its error text to a pipe and
// exits. The parent reads until end of file or the 5-second deadline. If pipe2 fails, the default
// Outcome (not finished) is returned. If fork fails, pid is -1: the parent reads end of file at
// once with an empty answer, so the result is not finished, and kill and waitpid are skipped.
Outcome Bounded(const std::function<bool(std::string*)>& step) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    std::string error;
    // A failure with error "x" is sent as "0x"; a success with no error is sent as "1".
    const std::string answer = (step(&error) ? "1" : "0") + error;
    // _exit rather than exit keeps the child from running the atexit handlers and stdio flushes it
    // inherited from the test process.
    _exit(write(pipe_fds[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size())
              ? 0
              : 1);
  }
  // The parent must drop its own write end, or read would never see end of file and every step
  // would wait out the deadline.
  close(pipe_fds[1]);
  std::string answer;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    // The time left is worked out again on each pass, so several partial reads share one 5-second
    // budget.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p = {pipe_fds[0], POLLIN, 0};
    // A poll timeout or error ends the loop with ended still false, which leads to the kill below.
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[512];
    ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    // n == 0 is end of file, the child's normal end; a read error also stops the loop but leaves
    // ended false.
    if (n <= 0) {
      ended = n == 0;
      break;
    }
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  // Only a child that has not ended is killed; waitpid then reaps it in every case, so no zombie
  // is left.
  if (!ended && pid > 0) kill(pid, SIGKILL);
  if (pid > 0) waitpid(pid, nullptr, 0);
  Outcome outcome;
  // A child that ended without writing anything counts as not finished, like one that was killed.
  outcome.finished = ended && !answer.empty();
  if (outcome.finished) {
    outcome.ok = answer[0] == '1';
    outcome.error = answer.substr(1);
  }
  return outcome;
}

// The names of a run on the first of two controllers, and of one on the other.
const InstanceNames kFirst = InstanceNamesFor("dummy_udc.0");
// Two controllers' names, whose lock and mount point names differ, so two runs can share one run
// directory.
const InstanceNames kSecond = InstanceNamesFor("dummy_udc.1");

// Root taking `path` as the run directory for a run named `names`, and
// making its mount point.
Outcome TakeRunDir(const std::string& path, const InstanceNames& names = kFirst) {
  // The whole take happens in the bounded child, and the directory is closed there before the
  // child reports.
  return Bounded([&](std::string* error) {
    RunDir run;
    if (!OpenRunDir(path, names.lock, &run, error)) return false;
    bool made = MakeMountPoint(run, names.ffs, error);
    CloseRunDir(&run);
    return made;
  });
}

// lstat does not follow links, so a planted symbolic link is seen as itself. If the call fails, a
// zeroed stat with mode 0 is returned.
struct stat Lstat(const std::string& path) {
  struct stat st = {};
  lstat(path.c_str(), &st);
  return st;
}

class RunDirTest : public ::testing::Test {
 protected:
  // The mode of mkdir is masked by the umask, so chmod sets the exact modes: shared_ is sticky and
  // open to all like /tmp, and private_ is root's alone.
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "these tests check what root does with files another user "
                                "made: run them as root";
    ASSERT_EQ(chmod(tree_.path().c_str(), 0755), 0);
    // Like /tmp: anyone may make a name in it.
    ASSERT_EQ(mkdir(shared_.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared_.c_str(), 01777), 0);
    // Root's own, where the other user's links point.
    ASSERT_EQ(mkdir(private_.c_str(), 0700), 0);
  }

  // private_ is where the other user's links point, so anything in it was made through a link.
  bool PrivateIsEmpty() const { return std::filesystem::is_empty(private_); }

  // A run directory of root's that was open to the other user while they
  // made `name` in it, and private since: only `name` is at stake.
  std::string RootsDirWithPlanted(const std::string& dir, const std::function<bool()>& plant) {
    const std::string path = shared_ + "/" + dir;
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(chmod(path.c_str(), 0777), 0);
    EXPECT_TRUE(AsOtherUser(plant)) << dir;
    EXPECT_EQ(chmod(path.c_str(), 0700), 0);
    return path;
  }

  TempTree tree_;
  const std::string shared_ = tree_.path() + "/shared";
  const std::string private_ = tree_.path() + "/private";
};

// This run stays held in the test process, so the later takes are separate processes that meet its
// lock.
TEST_F(RunDirTest, MadeWhenMissingRootsAndPrivateAndHeldByOneRunPerController) {
  const std::string path = shared_ + "/keyurl-gadget";
  RunDir run;
  std::string error;
  ASSERT_TRUE(OpenRunDir(path, kFirst.lock, &run, &error)) << error;
  ASSERT_TRUE(MakeMountPoint(run, kFirst.ffs, &error)) << error;
  struct stat st = Lstat(path);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  st = Lstat(path + "/dummy_udc.0.lock");
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  st = Lstat(path + "/dummy_udc.0.ffs");
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);

  // A second run on the same controller must be refused, with the lock's path in the message.
  Outcome same = TakeRunDir(path);
  EXPECT_TRUE(same.finished);
  EXPECT_FALSE(same.ok);
  EXPECT_NE(same.error.find("Another keyurl-gadget is running (it holds " + path +
                            "/dummy_udc.0.lock)"),
            std::string::npos)
      << same.error;
  // A run on the other controller has a lock and a mount point of its own.
  Outcome other = TakeRunDir(path, kSecond);
  EXPECT_TRUE(other.finished && other.ok) << other.error;

  // The mount point is removed first, then CloseRunDir sets both descriptors to -1.
  RemoveMountPoint(run, kFirst.ffs);
  EXPECT_FALSE(std::filesystem::exists(path + "/dummy_udc.0.ffs"));
  CloseRunDir(&run);
  EXPECT_EQ(run.fd, -1);
  EXPECT_EQ(run.lock_fd, -1);
  // The directory and the lock a run left are the next run's.
  Outcome next = TakeRunDir(path);
  EXPECT_TRUE(next.finished && next.ok) << next.error;
}

TEST_F(RunDirTest, RefusesADirectoryItDidNotMakeUnlessRootsAndPrivate) {
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> plant;  // as the other user
    std::function<bool(const std::string&)> as_root;
    const char* says;
  };
  auto nothing = [](const std::string&) { return true; };
  const std::string target = private_;
  const Case cases[] = {
      {"another user's, private", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; },
       nothing, "it is owned by user 4242, not root"},
      {"another user's, open to all",
       [](const std::string& p) {
         return mkdir(p.c_str(), 0700) == 0 && chmod(p.c_str(), 0777) == 0;
       },
       nothing, "it is owned by user 4242, not root"},
      {"root's, open to all", nothing,
       [](const std::string& p) {
         return mkdir(p.c_str(), 0700) == 0 && chmod(p.c_str(), 01777) == 0;
       },
       "group or other users may use it (mode 1777)"},
      {"root's, group 4242 may write", nothing,
       [](const std::string& p) {
         return mkdir(p.c_str(), 0700) == 0 && chown(p.c_str(), 0, kOtherUser) == 0 &&
                chmod(p.c_str(), 0770) == 0;
       },
       "group or other users may use it (mode 0770)"},
      {"root's, others may look in", nothing,
       [](const std::string& p) {
         return mkdir(p.c_str(), 0700) == 0 && chmod(p.c_str(), 0755) == 0;
       },
       "group or other users may use it (mode 0755)"},
      {"a link to a private directory of root's",
       [target](const std::string& p) { return symlink(target.c_str(), p.c_str()) == 0; }, nothing,
       "it is a symbolic link"},
      {"a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0666) == 0; }, nothing,
       "it is not a directory"},
      {"a file", [](const std::string& p) { return creat(p.c_str(), 0600) >= 0; }, nothing,
       "it is not a directory"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own path (run1, run2, and so on), so no case meets what an earlier one
    // left behind.
    const std::string path = shared_ + "/run" + std::to_string(++number);
    ASSERT_TRUE(AsOtherUser([&] { return c.plant(path); }));
    ASSERT_TRUE(c.as_root(path));
    // The lstat is taken before and after, so a refusal that chmods the path or makes something in
    // it is caught.
    const struct stat before = Lstat(path);
    Outcome outcome = TakeRunDir(path);
    EXPECT_TRUE(outcome.finished);
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.error.find("The run directory " + path + " is refused: " + c.says + "."),
              std::string::npos)
        << outcome.error;
    EXPECT_TRUE(PrivateIsEmpty()) << "made through the link";
    const struct stat after = Lstat(path);
    EXPECT_EQ(after.st_mode, before.st_mode) << "its mode was changed";
    if (S_ISDIR(after.st_mode)) {
      EXPECT_TRUE(std::filesystem::is_empty(path)) << "something was made in it";
    }
  }
}

// The run directory is made in one level only: a missing parent is named with the errno text
// instead of being created.
TEST_F(RunDirTest, ADirectoryThatCannotBeMadeIsNamed) {
  const std::string path = tree_.path() + "/no-such-dir/keyurl-gadget";
  Outcome outcome = TakeRunDir(path);
  EXPECT_TRUE(outcome.finished);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error,
            "Cannot create the run directory " + path + ": No such file or directory.");
}

// A link to a missing file would create the lock in private_ if followed, and opening a FIFO could
// block, which is why finished is checked.
TEST_F(RunDirTest, RefusesALockThatIsNotARegularFileOfRoots) {
  const std::string nowhere = private_ + "/made";
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> plant;  // the lock's path, as the other user
    const char* says;
  } cases[] = {
      {"a link to where nothing is yet",
       [nowhere](const std::string& p) { return symlink(nowhere.c_str(), p.c_str()) == 0; },
       "it is a symbolic link"},
      {"a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0666) == 0; },
       "it is not a regular file"},
      {"another user's file", [](const std::string& p) { return creat(p.c_str(), 0666) >= 0; },
       "it is owned by user 4242, not root"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "lock-case" + std::to_string(++number);
    const std::string dir =
        RootsDirWithPlanted(name, [&] { return c.plant(shared_ + "/" + name + "/" + kFirst.lock); });
    Outcome outcome = TakeRunDir(dir);
    EXPECT_TRUE(outcome.finished) << "blocked on what was at the lock";
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.error.find("The lock " + dir + "/" + kFirst.lock + " is refused: " + c.says + "."),
              std::string::npos)
        << outcome.error;
    EXPECT_FALSE(std::filesystem::exists(nowhere)) << "made through the link";
    // When the lock is refused, TakeRunDir never gets to make the mount point.
    EXPECT_FALSE(std::filesystem::exists(dir + "/" + kFirst.ffs));
  }
}

// The lock is not planted here, so the take gets as far as the mount point, and only that is
// refused.
TEST_F(RunDirTest, RefusesAMountPointThatIsNotADirectoryOfRoots) {
  const std::string target = private_;
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> plant;  // the mount point's path, as the other user
    const char* says;
  } cases[] = {
      {"a link to a directory of root's",
       [target](const std::string& p) { return symlink(target.c_str(), p.c_str()) == 0; },
       "it is a symbolic link"},
      {"a file", [](const std::string& p) { return creat(p.c_str(), 0600) >= 0; },
       "it is not a directory"},
      {"another user's directory", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; },
       "it is owned by user 4242, not root"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "ffs-case" + std::to_string(++number);
    const std::string dir =
        RootsDirWithPlanted(name, [&] { return c.plant(shared_ + "/" + name + "/" + kFirst.ffs); });
    Outcome outcome = TakeRunDir(dir);
    EXPECT_TRUE(outcome.finished);
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.error.find("The mount point " + dir + "/" + kFirst.ffs + " is refused: " + c.says + "."),
              std::string::npos)
        << outcome.error;
    // Nothing may have been made in private_ through the link.
    EXPECT_TRUE(PrivateIsEmpty());
  }
}

}  // namespace

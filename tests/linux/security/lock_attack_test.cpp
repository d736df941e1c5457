// Another local account against the key lock. What it leaves at the lock's
// path (a FIFO, a file only it may open, a link, a directory) must make a
// write fail at once, with nothing sent to the key and nothing made through
// a link, and `keyurl set` must say which file, what it is and whose. An
// installed lock (root's, in /run/keyurl) is taken before the shared
// directories, and only when no one but root can change it.
//
// Every case runs in a private machine (tests/linux/private_machine.h): the
// attacker's files are planted as uid 4242 (or nobody) on fresh tmpfs, never
// on the real /run/lock, /dev/shm or /tmp, and a hang is killed at the bound.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "include/keyurl.h"
#include "keymodel/key_model.h"
#include "platform/linux/linux_platform.h"
#include "platform/winapi.h"
#include "programs/common/lock_refusal.h"
#include "tests/linux/security/openat_faults.h"
#include "tests/linux/security/private_machine.h"
#include "tests/support/fake_hidraw.h"
#include "tests/support/messages_936.h"
#include "tests/support/temp_tree.h"

namespace {

constexpr int kBound = 5000;  // ms: a call that fails at once takes a few
constexpr uid_t kNobody = 65534;
const char kUrl[] = "https://kelmor.cn/ab";
// A file of root's that a link may point at, and a name a link may point at
// that nothing may make.
const char kRootsFile[] = "/run/roots-file";
const char kThroughLink[] = "/run/made-through-a-link";

// The package's tmpfiles.d entry, as the test read it from the source tree.
std::string& TmpfilesConf() {
  static std::string text;
  return text;
}

std::string Owner(uid_t uid) {
  return uid == kNobody ? "user nobody (uid 65534)" : "uid " + std::to_string(uid);
}

class LockAttack : public testing::Test {
 protected:
  void SetUp() override {
    // Namespaces, tmpfs mounts and other users need root: without it the
    // attacks are not tried, and that is a failure, not a pass.
    ASSERT_EQ(geteuid(), 0u) << "these tests plant files as other users and must run as root";
    keyurl = open(KEYURL_BIN, O_PATH | O_CLOEXEC);
    ASSERT_GE(keyurl, 0) << KEYURL_BIN;
    // Read before the private machine's tmpfs may cover a checkout in /tmp.
    std::ifstream conf(KEYURL_TMPFILES_CONF);
    ASSERT_TRUE(conf) << KEYURL_TMPFILES_CONF;
    std::ostringstream text;
    text << conf.rdbuf();
    TmpfilesConf() = text.str();
  }
  void TearDown() override {
    if (keyurl >= 0) close(keyurl);
  }

  // In the child: the whole library on a fake key, as uid with groups (uid
  // 0: as root); what it returned and whether the key was touched at all.
  static void WriteThroughTheLibrary(uid_t uid = 0, gid_t gid = 0,
                                     const std::vector<gid_t>& groups = {}) {
    setenv("TMPDIR", "/run", 1);
    TempTree tree;
    chmod(tree.path().c_str(), 0755);
    tree.AddHidraw(3, 0x3689, 0x8762);
    KeyModel key;
    FakeNode node;
    node.path = tree.path() + "/dev/hidraw3";
    node.descriptor = KeyDescriptor();
    node.vendor = static_cast<std::int16_t>(0x3689);
    node.product = static_cast<std::int16_t>(0x8762);
    node.key = &key;
    InstallFakeNodes({node});
    keyurl_linux::SetSystemRoot(tree.path().c_str());
    auto write = [] {
      // The failure box would only clutter the test's output.
      int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, 2);
      char path[260] = "";
      char message[64] = {};
      int stored = SetWebAddr(kUrl, path, message);
      Report("stored", std::to_string(stored));
      Report("message", message == kWriteFailure936 ? "write failure" : message);
      Report("opens", std::to_string(FakeNodeStats().opens));
      Report("feature_calls", std::to_string(FakeNodeStats().feature_calls));
      return true;
    };
    if (uid == 0) write();
    else AsUser(uid, gid, groups, write);
    RemoveFakeNodes();
    keyurl_linux::SetSystemRoot(nullptr);
  }

  // In the child: `keyurl set` and `keyurl --trace set` with no key, as uid.
  void SetByCommand(uid_t uid = 0, gid_t gid = 0) const {
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8",
                                          "KEYURL_SYSROOT=/run/no-machine"};
    for (bool trace : {false, true}) {
      std::vector<std::string> argv = {"keyurl", "set", kUrl};
      if (trace) argv.insert(argv.begin() + 1, "--trace");
      ProgramRun run = RunOpenedProgram(keyurl, argv, env, uid, gid);
      const std::string name = trace ? "keyurl --trace" : "keyurl";
      Report(name + " status", std::to_string(run.status));
      Report(name + " stderr", run.err);
    }
  }

  // The write failed at once, sent nothing, and both commands named the
  // lock as the reason with these words.
  static void ExpectRefused(const ChildReport& report, const std::vector<std::string>& words) {
    ASSERT_TRUE(report.ended) << "hung (or died) on the lock after " << report.seconds << " s:"
                              << report.All();
    EXPECT_EQ(report.Value("stored"), "0") << report.All();
    EXPECT_EQ(report.Value("message"), "write failure");
    EXPECT_EQ(report.Value("opens"), "0") << "the key was opened without the lock";
    EXPECT_EQ(report.Value("feature_calls"), "0") << "a report went to the key without the lock";
    for (const char* name : {"keyurl", "keyurl --trace"}) {
      const std::string err = report.Value(std::string(name) + " stderr");
      EXPECT_EQ(report.Value(std::string(name) + " status"), "1") << name << ": " << err;
      for (const std::string& word : words)
        EXPECT_NE(err.find(word), std::string::npos) << name << " does not say \"" << word
                                                     << "\":\n" << err;
      EXPECT_NE(err.find("Without the key lock no write is sent."), std::string::npos) << err;
    }
  }

  int keyurl = -1;
};

// What another user leaves at the lock's path, as that user.
struct Plant {
  const char* name;
  uid_t owner;
  const char* what;  // as the sentence must say it
  bool (*plant)(const char* path);
};

const Plant kPlants[] = {
    {"fifo", kNobody, "a FIFO",
     [](const char* path) { return mkfifo(path, 0666) == 0; }},
    {"file_of_mode_0600", kOther, "a regular file of mode 0600",
     [](const char* path) {
       int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
       return fd >= 0 && close(fd) == 0;
     }},
    {"link_to_a_file_of_roots", kOther, "a symbolic link",
     [](const char* path) { return symlink(kRootsFile, path) == 0; }},
    {"link_to_nothing", kOther, "a symbolic link",
     [](const char* path) { return symlink(kThroughLink, path) == 0; }},
    {"directory", kOther, "a directory of mode 0755",
     [](const char* path) { return mkdir(path, 0755) == 0 && chmod(path, 0755) == 0; }},
};

// Each shared directory in turn, the ones before it not shared.
struct SharedDirectory {
  const char* name;
  const char* path;
  PrivateMachine machine;
};

const SharedDirectory kSharedDirectories[] = {
    {"run_lock", "/run/lock", {true, true, true}},
    {"dev_shm", "/dev/shm", {false, true, true}},
    {"tmp", "/tmp", {false, false, true}},
};

TEST_F(LockAttack, WhatAnotherUserLeavesAtTheSharedLockFailsTheWriteAtOnce) {
  for (const SharedDirectory& directory : kSharedDirectories) {
    for (const Plant& plant : kPlants) {
      SCOPED_TRACE(std::string(plant.name) + " in " + directory.path);
      const std::string lock = std::string(directory.path) + "/ex_sim.lock";
      ChildReport report = RunInPrivateMachine(directory.machine, kBound, [&] {
        int secret = open(kRootsFile, O_WRONLY | O_CREAT | O_EXCL, 0600);
        Report("roots file made", secret >= 0 && write(secret, "root", 4) == 4 ? "yes" : "no");
        close(secret);
        Report("planted", AsUser(plant.owner, plant.owner, {}, [&] {
                            return plant.plant(lock.c_str());
                          }) ? "yes" : "no");
        WriteThroughTheLibrary();
        SetByCommand();
        struct stat status;
        Report("made through the link", lstat(kThroughLink, &status) == 0 ? "yes" : "no");
        bool roots_file_kept = lstat(kRootsFile, &status) == 0 && S_ISREG(status.st_mode) &&
                               (status.st_mode & 07777) == 0600 && status.st_uid == 0 &&
                               status.st_size == 4;
        Report("roots file kept", roots_file_kept ? "yes" : "no");
      });
      ASSERT_EQ(report.Value("planted"), "yes") << report.All();
      ASSERT_EQ(report.Value("roots file made"), "yes") << report.All();
      ExpectRefused(report, {"The key lock " + lock + " is " + plant.what + " owned by " +
                             Owner(plant.owner)});
      EXPECT_EQ(report.Value("made through the link"), "no");
      EXPECT_EQ(report.Value("roots file kept"), "yes");
    }
  }
}

// The lock files other users' programs made are every user's lock, and stay
// usable: mode 0644 (readable by all, writable by its maker), whoever made them.
TEST_F(LockAttack, LockFileAnotherUsersProgramMadeIsShared) {
  ChildReport report = RunInPrivateMachine({}, kBound, [] {
    Report("made by the other user", AsUser(kOther, kOther, {}, [] {
                                       HANDLE lock = CreateSemaphoreA(nullptr, 1, 1, "ex_sim");
                                       return lock != nullptr && CloseHandle(lock);
                                     }) ? "yes" : "no");
    struct stat status;
    bool as_made = lstat("/run/lock/ex_sim.lock", &status) == 0 && status.st_uid == kOther &&
                   (status.st_mode & 0777) == 0644;
    Report("as made", as_made ? "yes" : "no");
    HANDLE lock = CreateSemaphoreA(nullptr, 1, 1, "ex_sim");
    Report("root takes it", lock != nullptr && WaitForSingleObject(lock, kBound) == WAIT_OBJECT_0
                                ? "yes" : "no");
  });
  ASSERT_TRUE(report.ended) << report.All();
  EXPECT_EQ(report.Value("made by the other user"), "yes");
  EXPECT_EQ(report.Value("as made"), "yes");
  EXPECT_EQ(report.Value("root takes it"), "yes");
}

// Root's first write on a machine without the installed lock makes the
// shared file: every other account opens it and meets root on it, none can
// write into it (and so fill the directory's file system), whatever root's
// umask.
TEST_F(LockAttack, LockFileRootMadeIsSharedButNotWritableByOthers) {
  ChildReport report = RunInPrivateMachine({}, kBound, [] {
    umask(0);
    HANDLE lock = CreateSemaphoreA(nullptr, 1, 1, "ex_sim");
    Report("root holds it", lock != nullptr && WaitForSingleObject(lock, kBound) == WAIT_OBJECT_0
                                ? "yes" : "no");
    struct stat status;
    bool as_made = lstat("/run/lock/ex_sim.lock", &status) == 0 && status.st_uid == 0 &&
                   (status.st_mode & 07777) == 0644;
    Report("as made", as_made ? "yes" : "no");
    const char* path = "/run/lock/ex_sim.lock";
    Report("other writes", AsUser(kOther, kOther, {}, [path] {
             int fd = open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK);
             const bool wrote = fd >= 0 && write(fd, "x", 1) == 1;
             if (fd >= 0) close(fd);
             return wrote || errno != EACCES;
           }) ? "yes" : "no");
    // A peer that opens it read-only, as every keyurl does, waits on root.
    Report("other waits on root", AsUser(kOther, kOther, {}, [] {
             HANDLE other = CreateSemaphoreA(nullptr, 1, 1, "ex_sim");
             return other != nullptr && WaitForSingleObject(other, 300) == WAIT_TIMEOUT;
           }) ? "yes" : "no");
    ReleaseSemaphore(lock, 1, nullptr);
    Report("other takes it after root", AsUser(kOther, kOther, {}, [] {
             HANDLE other = CreateSemaphoreA(nullptr, 1, 1, "ex_sim");
             return other != nullptr && WaitForSingleObject(other, kBound) == WAIT_OBJECT_0;
           }) ? "yes" : "no");
    Report("size", lstat(path, &status) == 0 ? std::to_string(status.st_size) : "gone");
  });
  ASSERT_TRUE(report.ended) << report.All();
  EXPECT_EQ(report.Value("root holds it"), "yes");
  EXPECT_EQ(report.Value("as made"), "yes") << report.All();
  EXPECT_EQ(report.Value("other writes"), "no");
  EXPECT_EQ(report.Value("other waits on root"), "yes");
  EXPECT_EQ(report.Value("other takes it after root"), "yes");
  EXPECT_EQ(report.Value("size"), "0");
}

// The installed lock, made as the package's tmpfiles.d entry says: its
// directory and file types, modes, owners and groups as written there.
bool MakeInstalledLock() {
  std::istringstream conf(TmpfilesConf());
  std::string line;
  bool made = false;
  while (std::getline(conf, line)) {
    std::istringstream fields(line);
    std::string type, path, mode, user, group;
    if (!(fields >> type) || type[0] == '#') continue;
    if (!(fields >> path >> mode >> user >> group)) return false;
    struct passwd* owner = getpwnam(user.c_str());
    struct group* owning_group = getgrnam(group.c_str());
    if (owner == nullptr || owning_group == nullptr) {
      Report("setup", "no user " + user + " or group " + group + " on this machine");
      return false;
    }
    mode_t bits = static_cast<mode_t>(std::stoul(mode, nullptr, 8));
    if (type == "d") {
      if (mkdir(path.c_str(), bits) != 0) return false;
    } else if (type == "f") {
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, bits);
      if (fd < 0) return false;
      close(fd);
    } else {
      Report("setup", "tmpfiles.d type " + type + " is not made by this test");
      return false;
    }
    if (chown(path.c_str(), owner->pw_uid, owning_group->gr_gid) != 0 ||
        chmod(path.c_str(), bits) != 0)
      return false;
    made = true;
  }
  return made;
}

const char kInstalledLock[] = "/run/keyurl/ex_sim.lock";

// Whether someone holds a flock on the file.
std::string Held(const char* path) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::string("cannot open: ") + std::strerror(errno);
  bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held ? "held" : "free";
}

// With the package's lock in place, only a /run or /run/keyurl that is not
// there sends the lock to the shared directory. Any other failure to open
// them (the process out of descriptors, say) fails the take, saying why:
// going on with the shared file would leave this process on another lock
// than every other key user's.
TEST_F(LockAttack, InstalledLockDirectoryThatFailsToOpenIsNotPassedOver) {
  struct Case {
    const char* name;  // as the lock's code opens it
    int error;
    bool taken;        // the lock is had, in the shared directory
    const char* said;  // in the refusal
  };
  const Case cases[] = {
      {"run", EMFILE, false, "/run cannot be opened: Too many open files"},
      {"run", ENFILE, false, "/run cannot be opened: Too many open files in system"},
      {"keyurl", EMFILE, false, "/run/keyurl cannot be opened: Too many open files"},
      {"keyurl", EACCES, false, "/run/keyurl cannot be opened: Permission denied"},
      {"run", ENOENT, true, ""},
      {"keyurl", ENOENT, true, ""},
  };
  for (const Case& c : cases) {
    ChildReport report = RunInPrivateMachine({}, kBound, [&c] {
      Report("installed", MakeInstalledLock() ? "yes" : "no");
      FailOpenatOf(c.name, c.error);
      HANDLE lock = CreateSemaphoreA(nullptr, 1, 1, "ex_sim");
      const bool taken = lock != nullptr && WaitForSingleObject(lock, kBound) == WAIT_OBJECT_0;
      FailOpenatOf(nullptr, 0);
      Report("taken", taken ? "yes" : "no");
      struct stat status;
      Report("shared file", lstat("/run/lock/ex_sim.lock", &status) == 0 ? "made" : "none");
      std::string problem;
      Report("said", CheckKeyLock("ex_sim", &problem) ? "" : problem);
      FailOpenatOf(c.name, c.error);
      Report("said", CheckKeyLock("ex_sim", &problem) ? "" : problem);
      FailOpenatOf(nullptr, 0);
    });
    const std::string which = std::string(c.name) + ": " + std::strerror(c.error);
    ASSERT_TRUE(report.ended) << which << report.All();
    EXPECT_EQ(report.Value("installed"), "yes") << which;
    EXPECT_EQ(report.Value("taken"), c.taken ? "yes" : "no") << which << report.All();
    EXPECT_EQ(report.Value("shared file"), c.taken ? "made" : "none") << which;
    EXPECT_NE(report.Value("said").find(c.said), std::string::npos) << which << report.All();
  }
}

// With the package's lock in place, a FIFO in the shared directory holds no
// one up: the lock taken is the installed one, by root and by a member of
// its group alike, and a whole write goes through.
TEST_F(LockAttack, InstalledLockIsTakenBeforeTheSharedDirectory) {
  ChildReport report = RunInPrivateMachine({}, kBound, [] {
    Report("installed", MakeInstalledLock() ? "yes" : "no");
    Report("planted", AsUser(kOther, kOther, {}, [] {
                        return mkfifo("/run/lock/ex_sim.lock", 0666) == 0;
                      }) ? "yes" : "no");
    struct group* plugdev = getgrnam("plugdev");
    const gid_t group = plugdev != nullptr ? plugdev->gr_gid : 0;
    auto take = [](const char* who) {
      HANDLE lock = CreateSemaphoreA(nullptr, 1, 1, "ex_sim");
      bool taken = lock != nullptr && WaitForSingleObject(lock, kBound) == WAIT_OBJECT_0;
      Report(std::string(who) + " takes it", taken ? "yes" : "no");
      Report(std::string(who) + ": installed lock", Held(kInstalledLock));
      if (taken) ReleaseSemaphore(lock, 1, nullptr);
      if (lock != nullptr) CloseHandle(lock);
      return taken;
    };
    take("root");
    AsUser(kOther, kOther, {group}, [&] { return take("a member of the group"); });
    WriteThroughTheLibrary();
  });
  ASSERT_EQ(report.Value("installed"), "yes") << report.All();
  ASSERT_EQ(report.Value("planted"), "yes") << report.All();
  ASSERT_TRUE(report.ended) << "hung on the FIFO in /run/lock:" << report.All();
  for (const char* who : {"root", "a member of the group"}) {
    EXPECT_EQ(report.Value(std::string(who) + " takes it"), "yes") << report.All();
    EXPECT_EQ(report.Value(std::string(who) + ": installed lock"), "held") << report.All();
  }
  EXPECT_EQ(report.Value("stored"), "1") << report.All();
}

// An installed lock that someone but root could change or replace is not
// trusted: the write fails at once, even with a sound shared directory.
TEST_F(LockAttack, InstalledLockNotRootsAloneIsRefused) {
  struct Case {
    const char* name;
    bool (*spoil)();
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"file_of_another_user", [] { return chown(kInstalledLock, kOther, 0) == 0; },
       {"The key lock /run/keyurl/ex_sim.lock is a regular file of mode 0640 owned by uid 4242",
        "must be root's"}},
      {"file_its_group_may_write", [] { return chmod(kInstalledLock, 0660) == 0; },
       {"The key lock /run/keyurl/ex_sim.lock is a regular file of mode 0660 owned by user "
        "root (uid 0)"}},
      {"fifo",
       [] { return unlink(kInstalledLock) == 0 && mkfifo(kInstalledLock, 0640) == 0; },
       {"The key lock /run/keyurl/ex_sim.lock is a FIFO owned by user root (uid 0)"}},
      {"link", [] {
         return unlink(kInstalledLock) == 0 && symlink("/run/lock/ex_sim.lock", kInstalledLock) == 0;
       },
       {"The key lock /run/keyurl/ex_sim.lock is a symbolic link owned by user root (uid 0)"}},
      {"directory_others_may_write", [] { return chmod("/run/keyurl", 01777) == 0; },
       {"The key lock's directory /run/keyurl is a directory of mode 1777 owned by user root "
        "(uid 0)"}},
      {"directory_of_another_user", [] { return chown("/run/keyurl", kOther, kOther) == 0; },
       {"The key lock's directory /run/keyurl is a directory of mode 0755 owned by uid 4242"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildReport report = RunInPrivateMachine({}, kBound, [&] {
      Report("installed", MakeInstalledLock() ? "yes" : "no");
      Report("spoilt", c.spoil() ? "yes" : "no");
      WriteThroughTheLibrary();
      SetByCommand();
    });
    ASSERT_EQ(report.Value("installed"), "yes") << report.All();
    ASSERT_EQ(report.Value("spoilt"), "yes") << report.All();
    ExpectRefused(report, c.words);
  }
}

// A user outside the lock's group can neither hold key users up nor write:
// the write fails at once, and the command says what to do.
TEST_F(LockAttack, InstalledLockOutsideItsGroupSaysSo) {
  ChildReport report = RunInPrivateMachine({}, kBound, [this] {
    Report("installed", MakeInstalledLock() ? "yes" : "no");
    WriteThroughTheLibrary(kOther, kOther);
    SetByCommand(kOther, kOther);
  });
  ASSERT_EQ(report.Value("installed"), "yes") << report.All();
  ExpectRefused(report, {"The key lock /run/keyurl/ex_sim.lock is a regular file of mode 0640 "
                         "owned by user root (uid 0) and the group plugdev",
                         "you, uid 4242, may not open it",
                         "only root and the members of that group may use the key"});
}

// Locks of other names have no installed file: they stay in the shared
// directory, as before.
TEST_F(LockAttack, OtherLockNamesStayInTheSharedDirectory) {
  ChildReport report = RunInPrivateMachine({}, kBound, [] {
    Report("installed", MakeInstalledLock() ? "yes" : "no");
    HANDLE lock = CreateSemaphoreA(nullptr, 1, 1, "other_lock");
    bool taken = lock != nullptr && WaitForSingleObject(lock, kBound) == WAIT_OBJECT_0;
    Report("taken", taken ? "yes" : "no");
    Report("shared file", Held("/run/lock/other_lock.lock"));
    Report("installed directory", access("/run/keyurl/other_lock.lock", F_OK) == 0 ? "has it"
                                                                                   : "has not");
  });
  ASSERT_EQ(report.Value("installed"), "yes") << report.All();
  ASSERT_TRUE(report.ended) << report.All();
  EXPECT_EQ(report.Value("taken"), "yes");
  EXPECT_EQ(report.Value("shared file"), "held");
  EXPECT_EQ(report.Value("installed directory"), "has not");
}

}  // namespace

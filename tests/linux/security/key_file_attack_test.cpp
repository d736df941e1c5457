// keyurl-virtual and keyurl-gadget run as root against a key file that
// another local user (uid 4242) prepared: a setuid program, links, writable
// directories, FIFOs and files at the lock's and the temporary file's names.
// Root must refuse what that user could have put there or could swap,
// follow no link of theirs, save nothing with a setuid, setgid or execute
// bit, and lose no write when runs overlap.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/linux/programs.h"
#include "tests/support/planted_files.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_tree.h"

namespace {

const std::string kGadget = KEYURL_GADGET_BIN;

// "@" stands for the test's directory.
std::string At(std::string text, const std::string& root) {
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + root.size()))
    text.replace(at, 1, root);
  return text;
}

// What each program is asked to do with the key file: keyurl-virtual
// saving the memory, saving it with a new type, or only reading (which takes
// no lock), and the gadget, which loads the key before it needs a USB device
// controller (there is none of that name).
std::vector<std::vector<std::string>> EveryProgram(const std::string& key, bool readers = true) {
  std::vector<std::vector<std::string>> programs = {
      {kVirtual, "--key-file", key, "set", "http://attack.example/"},
      {kVirtual, "--key-file", key, "--key-type", "3", "set", "http://attack.example/"},
      {kGadget, "--key-file", key, "--udc", "keyurl-test-no-such-udc"}};
  if (readers) programs.push_back({kVirtual, "--key-file", key, "show"});
  return programs;
}

std::string ProgramName(const std::string& binary) {
  return binary.substr(binary.rfind('/') + 1);
}

RunResult RunCommand(const std::vector<std::string>& argv, double* seconds = nullptr) {
  RunSetup setup;
  setup.env = {"LC_ALL=C.UTF-8"};
  const auto start = std::chrono::steady_clock::now();
  RunResult r = RunProgram(argv, setup);
  if (seconds != nullptr)
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

std::string Line(const std::vector<std::string>& argv) {
  std::string line = ProgramName(argv[0]);
  for (std::size_t i = 1; i < argv.size(); ++i) line += " " + argv[i];
  return line;
}

class KeyFileAttack : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "these tests plant files as another user and run the commands as root";
    ASSERT_EQ(getpwuid(kOtherUser), nullptr) << "uid " << kOtherUser << " must be no account's";
    // The other user may reach into the test's directory, as into /tmp.
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  }

  std::string P(const std::string& relative) const { return root + "/" + relative; }

  // Every program refuses with `sentence` alone, at once, and leaves the
  // watched paths and the key's directory as they were.
  void ExpectRefused(const std::string& key, const std::string& sentence,
                     const std::vector<std::string>& watched, const std::string& directory,
                     bool readers = true) {
    std::vector<FileState> before;
    for (const std::string& path : watched) before.push_back(StateOf(path));
    const std::vector<std::string> entries = EntriesOf(directory);
    for (const auto& argv : EveryProgram(key, readers)) {
      double seconds = 0;
      RunResult r = RunCommand(argv, &seconds);
      EXPECT_EQ(r.status, 1) << Line(argv) << "\n" << r.err;
      // One line, the sentence: the gadget stopped before any USB work.
      EXPECT_EQ(r.err, ProgramName(argv[0]) + ": " + sentence + "\n") << Line(argv);
      EXPECT_LT(seconds, 10.0) << Line(argv) << " took long";
      for (std::size_t i = 0; i < watched.size(); ++i) {
        const FileState after = StateOf(watched[i]);
        EXPECT_TRUE(after == before[i]) << Line(argv) << " changed " << watched[i] << ": was "
                                        << Describe(before[i]) << ", is " << Describe(after);
      }
      EXPECT_EQ(EntriesOf(directory), entries) << Line(argv) << ": files came or went in " << directory;
    }
  }

  TempTree tree;
  const std::string root = tree.path();
};

struct Planted {
  const char* name;
  std::function<bool(const std::string& root)> plant;
  const char* key;                    // relative to the test's directory
  const char* directory;              // where the key file really is
  std::vector<const char*> watched;   // must stay as they are
  const char* sentence;
};

bool RootFile(const std::string& path, mode_t mode = 0600) {
  return WriteNewFile(path, WholeKeyFile(), mode);
}

const std::vector<Planted>& PlantedCases() {
  static const std::vector<Planted> cases = {
      {"setuid_program_of_another_user_in_a_sticky_directory",
       [](const std::string& r) {
         return MakeDirectory(r + "/shared", 01777) &&
                AsOtherUser([&] { return WriteNewFile(r + "/shared/gadget.key", WholeKeyFile(), 06755); });
       },
       "shared/gadget.key", "shared", {"shared/gadget.key"},
       "The key file @/shared/gadget.key is in @/shared, which users other than its owner may write "
       "(mode 1777); they could replace the key file or put a link beside it."},
      {"setuid_program_of_another_user_in_roots_directory",
       [](const std::string& r) {
         // Made in the other user's own directory, then moved where only
         // root writes: owner and bits stay the other user's.
         return MakeDirectory(r + "/theirs", 0755, kOtherUser, kOtherUser) &&
                MakeDirectory(r + "/trusted", 0755) &&
                AsOtherUser([&] { return WriteNewFile(r + "/theirs/gadget.key", WholeKeyFile(), 06755); }) &&
                rename((r + "/theirs/gadget.key").c_str(), (r + "/trusted/gadget.key").c_str()) == 0;
       },
       "trusted/gadget.key", "trusted", {"trusted/gadget.key"},
       "The key file @/trusted/gadget.key is owned by user 4242 (uid 4242), not by the user running "
       "this (uid 0); another user's file is never used as a key file."},
      {"link_to_a_file_of_roots",
       [](const std::string& r) {
         return MakeDirectory(r + "/trusted", 0755) && RootFile(r + "/victim", 0644) &&
                symlink("../victim", (r + "/trusted/key").c_str()) == 0;
       },
       "trusted/key", "trusted", {"victim", "trusted/key"},
       "The key file @/trusted/key is a symbolic link to ../victim; a key file is never reached "
       "through a link."},
      {"link_of_another_user_in_a_sticky_directory",
       [](const std::string& r) {
         return MakeDirectory(r + "/shared", 01777) && RootFile(r + "/victim", 0644) &&
                AsOtherUser([&] { return symlink((r + "/victim").c_str(), (r + "/shared/key").c_str()) == 0; });
       },
       "shared/key", "shared", {"victim", "shared/key"},
       "The key file @/shared/key is in @/shared, which users other than its owner may write "
       "(mode 1777); they could replace the key file or put a link beside it."},
      {"directory_everyone_may_write",
       [](const std::string& r) { return MakeDirectory(r + "/open", 0777) && RootFile(r + "/open/key"); },
       "open/key", "open", {"open/key"},
       "The key file @/open/key is in @/open, which users other than its owner may write (mode 0777); "
       "they could replace the key file or put a link beside it."},
      {"directory_its_group_may_write",
       [](const std::string& r) {
         return MakeDirectory(r + "/group", 0770, 0, kOtherUser) && RootFile(r + "/group/key");
       },
       "group/key", "group", {"group/key"},
       "The key file @/group/key is in @/group, which users other than its owner may write (mode 0770); "
       "they could replace the key file or put a link beside it."},
      {"directory_of_another_user",
       [](const std::string& r) {
         return MakeDirectory(r + "/theirs", 0755, kOtherUser, kOtherUser) && RootFile(r + "/theirs/key");
       },
       "theirs/key", "theirs", {"theirs/key"},
       "The key file @/theirs/key is in @/theirs, which is owned by user 4242 (uid 4242), not by the "
       "user running this (uid 0) or root; that user could replace the key file."},
      {"below_a_directory_of_another_user",
       [](const std::string& r) {
         return MakeDirectory(r + "/theirs", 0755, kOtherUser, kOtherUser) &&
                MakeDirectory(r + "/theirs/sub", 0700) && RootFile(r + "/theirs/sub/key");
       },
       "theirs/sub/key", "theirs/sub", {"theirs/sub/key"},
       "The key file @/theirs/sub/key is reached through @/theirs, which is owned by user 4242 "
       "(uid 4242), not by the user running this (uid 0) or root; that user could put anything below it."},
      {"below_a_directory_everyone_may_write_that_is_not_sticky",
       [](const std::string& r) {
         return MakeDirectory(r + "/open", 0777) && MakeDirectory(r + "/open/sub", 0700) &&
                RootFile(r + "/open/sub/key");
       },
       "open/sub/key", "open/sub", {"open/sub/key"},
       "The key file @/open/sub/key is reached through @/open, which users other than its owner may "
       "write and which is not sticky (mode 0777); they could put anything below it."},
      {"through_a_link_of_another_user",
       [](const std::string& r) {
         return MakeDirectory(r + "/shared", 01777) && MakeDirectory(r + "/trusted", 0700) &&
                RootFile(r + "/trusted/key") &&
                AsOtherUser([&] { return symlink((r + "/trusted").c_str(), (r + "/shared/way").c_str()) == 0; });
       },
       "shared/way/key", "trusted", {"trusted/key"},
       "The key file @/shared/way/key is reached through the symbolic link @/shared/way, which is owned "
       "by user 4242 (uid 4242), not by the user running this (uid 0) or root; it is not followed."},
      {"fifo_at_the_key_file",
       [](const std::string& r) {
         return MakeDirectory(r + "/trusted", 0700) && mkfifo((r + "/trusted/key").c_str(), 0600) == 0;
       },
       "trusted/key", "trusted", {"trusted/key"},
       "The key file @/trusted/key is a FIFO, not a file that a virtual key is kept in."},
  };
  return cases;
}

void PrintTo(const Planted& c, std::ostream* out) { *out << c.name; }

class PlantedKeyFile : public KeyFileAttack, public testing::WithParamInterface<Planted> {};

TEST_P(PlantedKeyFile, IsRefusedByEveryProgramAndLeftAsItIs) {
  const Planted& c = GetParam();
  ASSERT_TRUE(c.plant(root)) << "planting failed";
  std::vector<std::string> watched;
  for (const char* path : c.watched) watched.push_back(P(path));
  ExpectRefused(P(c.key), At(c.sentence, root), watched, P(c.directory));
}

INSTANTIATE_TEST_SUITE_P(KeyFile, PlantedKeyFile, testing::ValuesIn(PlantedCases()),
                         [](const testing::TestParamInfo<Planted>& info) { return info.param.name; });

struct PlantedName {
  const char* name;
  const char* suffix;  // beside trusted/key
  std::function<bool(const std::string& path, const std::string& root)> plant;
  const char* sentence;
};

// The lock file beside the key, taken by every run that saves: nothing but
// a regular file of root's is taken as one, and nothing is followed or
// opened for data.
TEST_F(KeyFileAttack, LockNameHoldingAnythingButALockIsRefused) {
  const std::vector<PlantedName> cases = {
      {"link to nothing", ".lock",
       [](const std::string& path, const std::string& r) { return symlink((r + "/made-through-the-lock").c_str(), path.c_str()) == 0; },
       "The lock file @/trusted/key.lock of the key file @/trusted/key is a symbolic link, not a lock "
       "file; it was left as it is."},
      {"link to a file of root's", ".lock",
       [](const std::string& path, const std::string& r) { return symlink((r + "/victim").c_str(), path.c_str()) == 0; },
       "The lock file @/trusted/key.lock of the key file @/trusted/key is a symbolic link, not a lock "
       "file; it was left as it is."},
      {"FIFO", ".lock",
       [](const std::string& path, const std::string&) { return mkfifo(path.c_str(), 0600) == 0; },
       "The lock file @/trusted/key.lock of the key file @/trusted/key is a FIFO, not a lock file; it "
       "was left as it is."},
      {"file of another user", ".lock",
       [](const std::string& path, const std::string&) {
         return WriteNewFile(path, "", 0644) && chown(path.c_str(), kOtherUser, kOtherUser) == 0;
       },
       "The lock file @/trusted/key.lock of the key file @/trusted/key is owned by user 4242 "
       "(uid 4242), not by the user running this (uid 0); it is not used."},
  };
  ASSERT_TRUE(WriteNewFile(P("victim"), "root's own\n", 0644));
  for (const PlantedName& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(MakeDirectory(P("trusted"), 0700));
    ASSERT_TRUE(RootFile(P("trusted/key")));
    ASSERT_TRUE(c.plant(P("trusted/key") + c.suffix, root));
    ExpectRefused(P("trusted/key"), At(c.sentence, root),
                  {P("trusted/key"), P("trusted/key") + c.suffix, P("victim")}, P("trusted"), false);
    EXPECT_FALSE(StateOf(P("made-through-the-lock")).exists);
    std::filesystem::remove_all(P("trusted"));
  }
}

// The temporary file beside the key: whatever has its name when a run
// that saves takes the lock is left from a run that was killed, and goes; a
// link there is removed, never written through.
TEST_F(KeyFileAttack, TemporaryNameIsClearedNeverFollowed) {
  struct Case {
    const char* name;
    std::function<bool(const std::string& path, const std::string& root)> plant;
    std::vector<std::string> command;
  };
  const std::vector<Case> cases = {
      {"link to a file of root's",
       [](const std::string& path, const std::string& r) { return symlink((r + "/victim").c_str(), path.c_str()) == 0; },
       {"set", "http://after.example/"}},
      {"link to nothing",
       [](const std::string& path, const std::string& r) {
         return symlink((r + "/made-through-the-temporary").c_str(), path.c_str()) == 0;
       },
       {"set", "http://after.example/"}},
      {"half a key left by a killed run",
       [](const std::string& path, const std::string&) { return WriteNewFile(path, std::string(700, 'k'), 0600); },
       {"--key-type", "3", "set", "http://after.example/"}},
  };
  ASSERT_TRUE(WriteNewFile(P("victim"), "root's own\n", 0644));
  const FileState victim = StateOf(P("victim"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(MakeDirectory(P("trusted"), 0700));
    ASSERT_TRUE(RootFile(P("trusted/key")));
    ASSERT_TRUE(c.plant(P("trusted/key.saving"), root));
    std::vector<std::string> argv = {kVirtual, "--key-file", P("trusted/key")};
    argv.insert(argv.end(), c.command.begin(), c.command.end());
    RunResult r = RunCommand(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(EntriesOf(P("trusted")), std::vector<std::string>{"key"});
    EXPECT_TRUE(StateOf(P("victim")) == victim) << "the victim is now " << Describe(StateOf(P("victim")));
    EXPECT_FALSE(StateOf(P("made-through-the-temporary")).exists);
    const std::string key = ReadWholeFile(P("trusted/key"));
    EXPECT_EQ(key.size(), 2057u);
    EXPECT_EQ(key.substr(330, 21), "http://after.example/");
    if (c.command[0] == "--key-type") {
      EXPECT_EQ(key[2048], '\x03');
    }
    std::filesystem::remove_all(P("trusted"));
  }
}

// A key file of root's own that carries setuid, setgid or execute bits
// keeps only its read and write bits once saved.
TEST_F(KeyFileAttack, SavedKeyCarriesNoSetuidSetgidOrExecuteBit) {
  const std::vector<std::pair<mode_t, mode_t>> modes = {
      {04755, 0644}, {06755, 0644}, {02770, 0660}, {0700, 0600}, {01777, 0666}, {0640, 0640}, {0400, 0400}};
  ASSERT_TRUE(MakeDirectory(P("trusted"), 0700));
  for (const auto& [before, after] : modes) {
    const std::string key = P("trusted/key");
    std::filesystem::remove(key);
    ASSERT_TRUE(RootFile(key, before));
    RunResult r = RunCommand({kVirtual, "--key-file", key, "set", "http://mode.example/"});
    EXPECT_EQ(r.status, 0) << r.err;
    const FileState state = StateOf(key);
    EXPECT_EQ(state.mode & 07777, after) << std::oct << "was " << before << ", saved as " << (state.mode & 07777);
    EXPECT_TRUE(S_ISREG(state.mode));
    EXPECT_EQ(state.owner, 0u);
    EXPECT_EQ(state.content.substr(330, 20), "http://mode.example/");
  }
}

// Where nobody else can swap anything, the key file works: below a sticky
// directory, through a link of root's own, and in directories the run makes
// for root alone; nothing but the key is left beside it.
TEST_F(KeyFileAttack, TrustedPlacesWorkAndLeaveOnlyTheKey) {
  ASSERT_TRUE(MakeDirectory(P("shared"), 01777));
  ASSERT_TRUE(MakeDirectory(P("shared/mine"), 0700));
  ASSERT_TRUE(MakeDirectory(P("trusted"), 0700));
  ASSERT_EQ(symlink("trusted", P("way").c_str()), 0);
  const std::vector<std::pair<std::string, std::string>> places = {
      {"shared/mine/key", "shared/mine"}, {"way/key", "trusted"}, {"made/for/it/key", "made/for/it"}};
  for (const auto& [key, directory] : places) {
    RunResult r = RunCommand({kVirtual, "--key-file", P(key), "set", "http://trusted.example/"});
    EXPECT_EQ(r.status, 0) << key << ": " << r.err;
    EXPECT_EQ(EntriesOf(P(directory)), std::vector<std::string>{"key"}) << key;
    EXPECT_EQ(ReadWholeFile(P(directory + "/key")).substr(330, 23), "http://trusted.example/") << key;
  }
  for (const char* made : {"made", "made/for", "made/for/it"})
    EXPECT_EQ(StateOf(P(made)).mode & 07777, 0700u) << made;
  EXPECT_TRUE(std::filesystem::is_symlink(P("way")));
}

// The default key file's directories are made for their owner alone.
TEST_F(KeyFileAttack, DefaultKeyFileDirectoriesAreTheOwnersAlone) {
  RunSetup setup;
  setup.env = {"LC_ALL=C.UTF-8", "XDG_STATE_HOME=" + P("state")};
  RunResult r = RunProgram({kVirtual, "set", "http://default.example/"}, setup);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(StateOf(P("state")).mode & 07777, 0700u);
  EXPECT_EQ(StateOf(P("state/keyurl")).mode & 07777, 0700u);
  EXPECT_EQ(StateOf(P("state/keyurl/virtual-key")).mode & 07777, 0600u);
  EXPECT_EQ(EntriesOf(P("state/keyurl")), std::vector<std::string>{"virtual-key"});
}

// Runs that overlap on one key file queue: a set that exits 0 is never
// undone by a run that loaded the key before it and saved after it, and a
// new type is never undone by a set.
TEST_F(KeyFileAttack, OverlappingRunsLoseNoWrite) {
  const std::string key = P("key");
  ASSERT_EQ(RunCommand({kVirtual, "--key-file", key, "set", "http://first.example/"}).status, 0);
  const int kTypeRuns = 20;
  for (int round = 0; round < 4; ++round) {
    const std::string type = round % 2 == 0 ? "3" : "0";
    const std::string url = "http://round-" + std::to_string(round) + ".example/";
    std::vector<pid_t> children;
    auto spawn = [&](std::vector<std::string> argv) {
      const pid_t child = fork();
      if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        std::vector<char*> args;
        for (std::string& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
      }
      children.push_back(child);
    };
    for (int i = 0; i < kTypeRuns; ++i) {
      spawn({kVirtual, "--key-file", key, "--key-type", type, "set", url});
      if (i == kTypeRuns / 2) spawn({kVirtual, "--key-file", key, "set", url});
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (pid_t child : children) {
      int status = -1;
      while (waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) usleep(5000);
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
      }
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ": a run failed";
    }
    const std::string kept = ReadWholeFile(key);
    ASSERT_EQ(kept.size(), 2057u);
    EXPECT_EQ(kept.substr(329, 1 + url.size()), static_cast<char>(url.size()) + url)
        << "round " << round << ": the set that exited 0 was lost";
    EXPECT_EQ(static_cast<unsigned char>(kept[2048]), std::stoi(type))
        << "round " << round << ": a new type was lost";
    EXPECT_EQ(EntriesOf(root), std::vector<std::string>{"key"});
  }
}

}  // namespace

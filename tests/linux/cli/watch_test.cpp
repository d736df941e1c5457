// keyurl watch: keys plugged in one after another while it runs, each
// written once, by the node that appeared; the log; Ctrl-C.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <string>
#include <vector>

#include "tests/linux/cli/fake_keys.h"

namespace {

const std::string kWatchUrl = "https://example.com/w";

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The lines that are about a key (after the time), without the time.
std::vector<std::string> KeyLines(const std::string& out) {
  std::vector<std::string> lines;
  for (const std::string& line : Lines(out)) {
    // "2026-12-13T15:40:00Z  stored  ..."
    if (line.size() > 22 && line[4] == '-' && line[10] == 'T' && line[19] == 'Z') lines.push_back(line.substr(22));
  }
  return lines;
}

TEST(Watch, WritesEachKeyAsItIsPluggedInAndStopsAfterCount) {
  FakeKeys keys;
  keys.Add(0, "K1");  // plugged in before the run: written first
  Running watch(keys, {"watch", kWatchUrl, "--count", "3"});
  ASSERT_TRUE(watch.WaitFor("  stored  ")) << watch.Out() << watch.Err();
  keys.Add(1, "K2");
  ASSERT_TRUE(watch.WaitFor("  stored  ", 2)) << watch.Out();
  keys.Add(2, "");  // no serial number
  EXPECT_EQ(watch.Wait(), 0) << watch.Out() << watch.Err();
  EXPECT_EQ(KeyLines(watch.Out()),
            (std::vector<std::string>{
                "stored  " + keys.Node(0) + "  serial K1  bus " + keys.Bus(0) + ": 设置成功。",
                "stored  " + keys.Node(1) + "  serial K2  bus " + keys.Bus(1) + ": 设置成功。",
                "stored  " + keys.Node(2) + "  serial (none)  bus " + keys.Bus(2) + ": 设置成功。"}));
  EXPECT_EQ(Lines(watch.Out()).back(), "3 of 3 keys stored");
  for (int number : {0, 1, 2}) EXPECT_EQ(keys.Stored(number), kWatchUrl);
}

// A key stored in this run and plugged in again (by serial number, or for
// a key without one by the port it is in) is skipped, unless --again.
struct AgainCase {
  const char* name;
  std::string serial;
  bool again;
  std::vector<std::string> results;  // the word of each key line
};

class WatchPluggedAgain : public testing::TestWithParam<AgainCase> {};

TEST_P(WatchPluggedAgain, SkipsAKeyStoredInThisRunUnlessAgain) {
  const AgainCase& c = GetParam();
  FakeKeys keys;
  std::vector<std::string> args = {"watch", kWatchUrl, "--count", c.again ? "2" : "1"};
  if (c.again) args.push_back("--again");
  Running watch(keys, args);
  ASSERT_TRUE(watch.WaitFor("Waiting for keys")) << watch.Err();
  keys.Add(0, c.serial);
  ASSERT_TRUE(watch.WaitFor("  stored  ")) << watch.Out() << watch.Err();
  if (c.again) {
    keys.Pull(0);
    keys.PlugIn(0);
    EXPECT_EQ(watch.Wait(), 0);
  } else {
    // --count 1 is reached already: a second run sees the key plugged in
    // again; in one run, pull and plug, and the key is skipped.
    EXPECT_EQ(watch.Wait(), 0);
    Running second(keys, {"watch", kWatchUrl});
    ASSERT_TRUE(second.WaitFor("  stored  ")) << second.Out() << second.Err();
    keys.Pull(0);
    keys.PlugIn(0);
    ASSERT_TRUE(second.WaitFor("  skipped  ")) << second.Out();
    second.Signal(SIGINT);
    EXPECT_EQ(second.Wait(), 0);
    std::vector<std::string> words;
    for (const std::string& line : KeyLines(second.Out())) words.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(words, c.results) << second.Out();
    EXPECT_TRUE(Contains(second.Out(), "skipped  " + keys.Node(0) + "  serial " +
                                           (c.serial.empty() ? "(none)" : c.serial) + "  bus " + keys.Bus(0) +
                                           ": stored already in this run")) << second.Out();
    EXPECT_EQ(Lines(second.Out()).back(), "1 of 1 keys stored");
    return;
  }
  std::vector<std::string> words;
  for (const std::string& line : KeyLines(watch.Out())) words.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ(words, c.results) << watch.Out();
}

INSTANTIATE_TEST_SUITE_P(
    Keys, WatchPluggedAgain,
    testing::Values(AgainCase{"serial_skipped", "K1", false, {"stored", "skipped"}},
                    AgainCase{"no_serial_skipped_by_its_port", "", false, {"stored", "skipped"}},
                    AgainCase{"serial_again", "K1", true, {"stored", "stored"}},
                    AgainCase{"no_serial_again", "", true, {"stored", "stored"}}),
    [](const testing::TestParamInfo<AgainCase>& info) { return info.param.name; });

TEST(Watch, AKeyPulledMidWriteFailsAndIsWrittenWhenPluggedBack) {
  FakeKeys keys;
  Running watch(keys, {"watch", kWatchUrl, "--count", "2", "--json"});
  ASSERT_TRUE(watch.WaitFor("")) << watch.Err();
  keys.Add(0, "K1", "pull-after 3");
  ASSERT_TRUE(watch.WaitFor("\"stored\":false")) << watch.Out() << watch.Err();
  EXPECT_EQ(keys.Stored(0), kNoRecord);  // not read before exit; the run goes on
  keys.PlugIn(0);
  EXPECT_EQ(watch.Wait(), 1) << watch.Out();  // one attempt failed
  const std::vector<std::string> lines = Lines(watch.Out());
  ASSERT_EQ(lines.size(), 3u) << watch.Out();
  EXPECT_TRUE(Contains(lines[0], "\"serial\":\"K1\"")) << lines[0];
  EXPECT_TRUE(Contains(lines[0], "\"error\":\"")) << lines[0];
  EXPECT_EQ(lines[0].rfind("{\"time\":\"", 0), 0u);
  EXPECT_TRUE(Contains(lines[1], "\"stored\":true")) << lines[1];
  EXPECT_EQ(lines[2], "{\"keys_stored\":1,\"keys_failed\":1}");
  EXPECT_EQ(keys.Stored(0), kWatchUrl);
}

// udev gives a new node its group a moment after the kernel made it: the
// node is written when its mode changes, not failed at once.
TEST(Watch, ANodeNotYetOpenIsWrittenOnceUdevHasGivenItsGroup) {
  FakeKeys keys;
  Running watch(keys, {"watch", kWatchUrl, "--count", "1"});
  ASSERT_TRUE(watch.WaitFor("Waiting for keys")) << watch.Err();
  keys.Describe(0, "K1");
  keys.PlugIn(0, "", 0600);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(Contains(watch.Out(), "failed")) << watch.Out();
  chmod(keys.Node(0).c_str(), 0660);
  EXPECT_EQ(watch.Wait(), 0) << watch.Out() << watch.Err();
  EXPECT_EQ(KeyLines(watch.Out()).size(), 1u) << watch.Out();
  EXPECT_EQ(keys.Stored(0), kWatchUrl);
}

// A node udev never gives the user is not waited for forever: after a few
// seconds it is written, and fails with the reason.
TEST(Watch, ANodeThatNeverOpensFailsWithTheReason) {
  FakeKeys keys;
  Running watch(keys, {"watch", kWatchUrl, "--count", "1"});
  ASSERT_TRUE(watch.WaitFor("Waiting for keys")) << watch.Err();
  keys.Describe(0, "K1");
  keys.PlugIn(0, "", 0600);
  EXPECT_EQ(watch.Wait(), 1) << watch.Out() << watch.Err();
  EXPECT_TRUE(Contains(watch.Out(), "failed  " + keys.Node(0) + "  serial K1")) << watch.Out();
  EXPECT_TRUE(Contains(watch.Out(), "(permission denied)")) << watch.Out();
  EXPECT_EQ(Lines(watch.Out()).back(), "0 of 1 keys stored");
}

// Ctrl-C while a key is being written: the write ends whole, then the
// summary; between keys the key lock is free.
TEST(Watch, CtrlCFinishesTheWriteAndGivesTheSummary) {
  FakeKeys keys;
  Running watch(keys, {"watch", kWatchUrl});
  ASSERT_TRUE(watch.WaitFor("Waiting for keys")) << watch.Err();
  keys.Add(0, "K1");
  ASSERT_TRUE(watch.WaitFor("  stored  ")) << watch.Out();
  // Waiting for the next key, the command holds no lock.
  const int lock = open(keys.LockFile().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  EXPECT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  flock(lock, LOCK_UN);
  close(lock);
  keys.Add(1, "K2", "slow 40");  // 14 reports: over half a second
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  watch.Signal(SIGINT);
  EXPECT_EQ(watch.Wait(), 0) << watch.Out() << watch.Err();
  EXPECT_EQ(keys.Stored(1), kWatchUrl);
  EXPECT_EQ(Lines(watch.Out()).back(), "2 of 2 keys stored");
}

TEST(Watch, SigtermEndsAnIdleRunWithTheSummary) {
  FakeKeys keys;
  Running watch(keys, {"watch", kWatchUrl, "--json"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  watch.Signal(SIGTERM);
  EXPECT_EQ(watch.Wait(), 0) << watch.Err();
  EXPECT_EQ(watch.Out(), "{\"keys_stored\":0,\"keys_failed\":0}\n");
}

TEST(WatchLog, EachKeyALineKeptBeforeTheNext) {
  FakeKeys keys;
  const std::string log = keys.tree.path() + "/keys.jsonl";
  keys.tree.Write("keys.jsonl", "{\"earlier\":true}\n");  // appended to, never cut
  chmod(log.c_str(), 0644);
  keys.Add(0, "K1");
  keys.Add(1, "K2", "refuse");
  Running watch(keys, {"watch", kWatchUrl, "--log", log, "--count", "2"});
  EXPECT_EQ(watch.Wait(), 1) << watch.Out() << watch.Err();
  const std::vector<std::string> lines = Lines(ReadText(log));
  ASSERT_EQ(lines.size(), 3u) << ReadText(log);
  EXPECT_EQ(lines[0], "{\"earlier\":true}");
  for (const std::string& member : {std::string("\"device\":\"") + keys.Node(0) + "\"", std::string("\"serial\":\"K1\""),
                                    "\"bus\":\"" + keys.Bus(0) + "\"",
                                    std::string("\"url_hex\":\"68747470733A2F2F6578616D706C652E636F6D2F77\""),
                                    std::string("\"stored\":true"), std::string("\"message\":\"设置成功。\"")})
    EXPECT_TRUE(Contains(lines[1], member)) << member << "\n" << lines[1];
  EXPECT_EQ(lines[1].rfind("{\"time\":\"20", 0), 0u) << lines[1];
  EXPECT_TRUE(Contains(lines[2], "\"stored\":false")) << lines[2];
  EXPECT_TRUE(Contains(lines[2], "\"error\":\"refused\"")) << lines[2];
  struct stat status;
  ASSERT_EQ(stat(log.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
}

TEST(WatchLog, MadeWithMode0644) {
  FakeKeys keys;
  const std::string log = keys.tree.path() + "/new.jsonl";
  keys.Add(0, "K1");
  const mode_t old = umask(0);
  Running watch(keys, {"watch", kWatchUrl, "--log", log, "--count", "1"});
  umask(old);
  EXPECT_EQ(watch.Wait(), 0) << watch.Err();
  struct stat status;
  ASSERT_EQ(stat(log.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  EXPECT_EQ(Lines(ReadText(log)).size(), 1u);
}

// What --log refuses, before any key is written, and without waiting.
struct LogRefusal {
  const char* name;
  std::string (*make)(const FakeKeys& keys);  // makes the log's place; returns its name
  const char* said;
};

class WatchLogRefused : public testing::TestWithParam<LogRefusal> {};

TEST_P(WatchLogRefused, NoKeyIsWrittenAndTheReasonIsSaid) {
  FakeKeys keys;
  keys.Add(0, "K1");
  const std::string log = GetParam().make(keys);
  for (bool json : {false, true}) {
    std::vector<std::string> args = {"watch", kWatchUrl, "--log", log, "--count", "1"};
    if (json) args.push_back("--json");
    const auto started = std::chrono::steady_clock::now();
    const RunResult r = keys.Run(args);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Contains(json ? r.out : r.err, GetParam().said)) << r.out << r.err;
    if (json) {
      EXPECT_TRUE(Contains(r.out, "\"error\":\"log_file\"")) << r.out;
    }
  }
  EXPECT_EQ(keys.Stored(0), kNoRecord);
}

INSTANTIATE_TEST_SUITE_P(
    Places, WatchLogRefused,
    testing::Values(
        LogRefusal{"symbolic_link",
                   [](const FakeKeys& keys) {
                     keys.tree.Write("target", "");
                     const std::string link = keys.tree.path() + "/log";
                     std::filesystem::create_symlink(keys.tree.path() + "/target", link);
                     return link;
                   },
                   "it is a symbolic link"},
        LogRefusal{"dangling_link",
                   [](const FakeKeys& keys) {
                     const std::string link = keys.tree.path() + "/log";
                     std::filesystem::create_symlink(keys.tree.path() + "/nowhere", link);
                     return link;
                   },
                   "it is a symbolic link"},
        LogRefusal{"fifo_without_reader",
                   [](const FakeKeys& keys) {
                     const std::string fifo = keys.tree.path() + "/log";
                     mkfifo(fifo.c_str(), 0644);
                     return fifo;
                   },
                   "cannot be opened"},
        LogRefusal{"directory", [](const FakeKeys& keys) { return keys.tree.path() + "/dev"; },
                   "cannot be opened"},
        LogRefusal{"executable",
                   [](const FakeKeys& keys) {
                     keys.tree.Write("log", "");
                     chmod((keys.tree.path() + "/log").c_str(), 0755);
                     return keys.tree.path() + "/log";
                   },
                   "execute, setuid or setgid bits"},
        LogRefusal{"writable_by_others",
                   [](const FakeKeys& keys) {
                     keys.tree.Write("log", "");
                     chmod((keys.tree.path() + "/log").c_str(), 0666);
                     return keys.tree.path() + "/log";
                   },
                   "others may write it"},
        LogRefusal{"hard_link",
                   [](const FakeKeys& keys) {
                     keys.tree.Write("log", "");
                     chmod((keys.tree.path() + "/log").c_str(), 0644);
                     std::filesystem::create_hard_link(keys.tree.path() + "/log", keys.tree.path() + "/other");
                     return keys.tree.path() + "/log";
                   },
                   "hard links"}),
    [](const testing::TestParamInfo<LogRefusal>& info) { return info.param.name; });

// A FIFO with a reader opens at once, and is refused for what it is: the
// reader is never written to.
TEST(WatchLog, AFifoWithAReaderIsRefusedUnwritten) {
  FakeKeys keys;
  keys.Add(0, "K1");
  const std::string fifo = keys.tree.path() + "/log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const RunResult r = keys.Run({"watch", kWatchUrl, "--log", fifo, "--count", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "it is not a plain file")) << r.err;
  char byte;
  EXPECT_LE(read(reader, &byte, 1), 0);
  close(reader);
  EXPECT_EQ(keys.Stored(0), kNoRecord);
}

// Another user's files as the log: root appending to a file another user
// owns would write where that user chose, and a link another user planted
// would send root's lines into a file of root's. As root and as nobody (so
// the suite carries the label root, and fails when not run as root).
class WatchLogOtherUsers : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "these cases make other users' files and run as nobody: run them as root";
    keys.Add(0, "K1");
    // nobody may read the machine and use the lock; the log's directory is
    // shared, as /tmp is.
    for (const char* directory : {"", "/dev", "/lock", "/memory", "/shared"}) {
      const std::string path = keys.tree.path() + directory;
      std::filesystem::create_directories(path);
      chmod(path.c_str(), directory == std::string("") || directory == std::string("/dev") ? 0755 : 01777);
    }
    chmod(keys.Node(0).c_str(), 0666);
  }
  RunResult RunAs(bool nobody, const std::string& log) {
    return RunProgram({kFakeKeys, "watch", kWatchUrl, "--log", log, "--count", "1"}, keys.Setup(nobody));
  }
  FakeKeys keys;
  std::string shared = keys.tree.path() + "/shared";
};

TEST_F(WatchLogOtherUsers, RootRefusesAFileOfNobodys) {
  const std::string log = shared + "/keys.jsonl";
  keys.tree.Write("shared/keys.jsonl", "");
  chmod(log.c_str(), 0644);
  ASSERT_EQ(chown(log.c_str(), 65534, 65534), 0);
  const RunResult r = RunAs(false, log);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "it belongs to another user")) << r.err;
  EXPECT_EQ(ReadText(log), "");
  EXPECT_EQ(keys.Stored(0), kNoRecord);
}

TEST_F(WatchLogOtherUsers, RootRefusesALinkNobodyPlanted) {
  keys.tree.Write("roots-file", "root's\n");
  const std::string log = shared + "/keys.jsonl";
  std::filesystem::create_symlink(keys.tree.path() + "/roots-file", log);
  ASSERT_EQ(lchown(log.c_str(), 65534, 65534), 0);
  const RunResult r = RunAs(false, log);
  EXPECT_EQ(r.status, 1);
  // O_NOFOLLOW's ELOOP, or the kernel's own refusal first where
  // fs.protected_symlinks is on (EACCES): either way the link is not followed.
  EXPECT_TRUE(Contains(r.err, "The log " + log + " cannot be opened: ")) << r.err;
  EXPECT_EQ(ReadText(keys.tree.path() + "/roots-file"), "root's\n");
  EXPECT_EQ(keys.Stored(0), kNoRecord);
}

TEST_F(WatchLogOtherUsers, NobodyCannotAppendToRootsLog) {
  const std::string log = shared + "/keys.jsonl";
  keys.tree.Write("shared/keys.jsonl", "root's\n");
  chmod(log.c_str(), 0644);
  const RunResult r = RunAs(true, log);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "The log " + log + " cannot be opened: Permission denied.")) << r.err;
  EXPECT_EQ(ReadText(log), "root's\n");
  EXPECT_EQ(keys.Stored(0), kNoRecord);
}

TEST_F(WatchLogOtherUsers, NobodyMakesItsOwnLogAndWritesTheKey) {
  const std::string log = shared + "/nobodys.jsonl";
  const RunResult r = RunAs(true, log);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  struct stat status;
  ASSERT_EQ(stat(log.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 65534u);
  EXPECT_EQ(Lines(ReadText(log)).size(), 1u);
  EXPECT_EQ(keys.Stored(0), kWatchUrl);
}

}  // namespace

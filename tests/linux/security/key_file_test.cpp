// Holding a key file, in this process, against keyurl-virtual run beside
// it: a holder for a whole run (as keyurl-gadget is) makes a run that saves
// give up at once and say who holds the file, and lets one that reads read;
// a holder for one command is waited for.
// What is held is the directory found when the hold began, whatever the
// path leads to afterwards.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "programs/common/key_file.h"
#include "tests/linux/programs.h"
#include "tests/support/planted_files.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_tree.h"

namespace {

class HeldKeyFile : public testing::Test {
 protected:
  void TearDown() override { KeyFileRelease(key); }

  TempTree tree;
  const std::string key = tree.path() + "/key";
};

TEST_F(HeldKeyFile, HolderForAWholeRunIsNamedAndNotWaitedFor) {
  std::string error;
  ASSERT_TRUE(KeyFileHold(key, KeyFileHolding::kWholeRun, &error)) << error;
  EXPECT_EQ(EntriesOf(tree.path()), std::vector<std::string>{"key.lock"});
  const auto start = std::chrono::steady_clock::now();
  RunResult r = RunProgram({kVirtual, "--key-file", key, "set", "http://late.example/"});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "keyurl-virtual: The key file " + key + " is in use by " +
                       program_invocation_short_name + " (process " + std::to_string(getpid()) +
                       "), which keeps it until it stops; stop it first, or give another key file.\n");
  EXPECT_LT(seconds, 5.0) << "it waited for a holder that keeps the file for its whole run";
  EXPECT_FALSE(std::filesystem::exists(key));
  // A run that only reads needs no hold: it reads the key as it is.
  ASSERT_TRUE(KeyFileSave(key, KeyModel{}, &error)) << error;
  r = RunProgram({kVirtual, "--key-file", key, "show"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Virtual key " + key + " (type 0", 0), 0u) << r.out;

  // Let go, the file is free, and the lock file is gone.
  KeyFileRelease(key);
  EXPECT_EQ(EntriesOf(tree.path()), std::vector<std::string>{"key"});
  r = RunProgram({kVirtual, "--key-file", key, "set", "http://late.example/"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(EntriesOf(tree.path()), std::vector<std::string>{"key"});
}

TEST_F(HeldKeyFile, HolderForOneCommandIsWaitedFor) {
  std::string error;
  ASSERT_TRUE(KeyFileHold(key, KeyFileHolding::kCommand, &error)) << error;
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    execl(kVirtual.c_str(), kVirtual.c_str(), "--key-file", key.c_str(), "set", "http://queued.example/",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  usleep(700000);
  int status = -1;
  EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "it did not wait for the holder";
  KeyFileRelease(key);
  for (int i = 0; i < 1000 && waitpid(child, &status, WNOHANG) == 0; ++i) usleep(10000);
  if (kill(child, 0) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(ReadWholeFile(key).substr(330, 22), "http://queued.example/");
}

// Once held, the key is loaded from and saved into the directory that was
// found then: a path that later leads elsewhere, even through a link of
// root's own, changes nothing.
TEST_F(HeldKeyFile, LoadAndSaveStayInTheDirectoryFoundAtTheHold) {
  const std::string here = tree.path() + "/here";
  const std::string held = here + "/key";
  ASSERT_TRUE(MakeDirectory(here, 0700));
  ASSERT_TRUE(WriteNewFile(held, WholeKeyFile(), 0600));
  std::string error;
  ASSERT_TRUE(KeyFileHold(held, KeyFileHolding::kCommand, &error)) << error;
  ASSERT_EQ(rename(here.c_str(), (tree.path() + "/moved").c_str()), 0);
  ASSERT_TRUE(MakeDirectory(tree.path() + "/elsewhere", 0700));
  ASSERT_EQ(symlink("elsewhere", here.c_str()), 0);

  KeyModel loaded;
  ASSERT_TRUE(KeyFileLoad(held, &loaded, &error)) << error;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(loaded.memory + 330), 5), "http:");
  loaded.memory[330] = 'H';
  ASSERT_TRUE(KeyFileSave(held, loaded, &error)) << error;
  KeyFileRelease(held);
  EXPECT_EQ(ReadWholeFile(tree.path() + "/moved/key").substr(330, 5), "Http:");
  EXPECT_EQ(EntriesOf(tree.path() + "/moved"), std::vector<std::string>{"key"});
  EXPECT_TRUE(EntriesOf(tree.path() + "/elsewhere").empty());
}

}  // namespace

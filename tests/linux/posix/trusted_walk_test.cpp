// The walk to a trusted directory against what another user could have put
// on the way: links, directories of other owners, directories others may
// write. Each case runs as root and as nobody, since whose a directory may
// be depends on who walks. Run as root (it makes files of other owners).
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "posix/trusted_walk.h"
#include "tests/support/temp_tree.h"

namespace {

using keyurl_posix::WalkEnd;
using keyurl_posix::WalkRules;
using keyurl_posix::WalkStop;

// Owner of the planted directory and link that belong to neither root nor nobody.
constexpr uid_t kOther = 4242;

uid_t Nobody() {
  const passwd* entry = getpwnam("nobody");
  // Falls back to 65534 when the system has no "nobody" entry.
  return entry != nullptr ? entry->pw_uid : 65534;
}

// Names each stop as the expected strings spell it; "?" covers a value outside the enum.
const char* StopName(WalkStop stop) {
  switch (stop) {
    case WalkStop::kReached: return "reached";
    case WalkStop::kRootUnopenable: return "root unopenable";
    case WalkStop::kAboveNotOwned: return "above not owned";
    case WalkStop::kAboveWritable: return "above writable";
    case WalkStop::kLink: return "link";
    case WalkStop::kLinkUnfollowable: return "link unfollowable";
    case WalkStop::kMissing: return "missing";
    case WalkStop::kCannotMake: return "cannot make";
    case WalkStop::kCannotReach: return "cannot reach";
    case WalkStop::kNotDirectory: return "not directory";
    case WalkStop::kChanged: return "changed";
  }
  return "?";
}

// What a walk came to: its stop, where, and for a reached directory its
// inode, as one line a child can send back.
std::string Outcome(const std::string& base, const WalkEnd& end) {
  std::string at = end.at;
  // The test directory's prefix becomes "~", so expected lines do not depend on where the tree was
  // made; e.g. base + "/plain/end" gives "~/plain/end". A path outside base stays whole.
  if (at.compare(0, base.size(), base) == 0) at = "~" + at.substr(base.size());
  std::string line = std::string(StopName(end.stop)) + " at " + at;
  // A reached walk's descriptor is fstat'ed and its inode compared with `found`; a mismatch adds a
  // note, so the line no longer equals the expected one.
  if (end.stop == WalkStop::kReached) {
    struct stat opened;
    if (fstat(end.directory.get(), &opened) != 0 || opened.st_ino != end.found.st_ino)
      line += " (descriptor is not the directory found)";
  }
  return line;
}

// Walks as `user` in a child (root: in this process's own rights), with
// rules.user set to that user.
std::string WalkAs(uid_t user, const std::string& base, const std::string& path, WalkRules rules) {
  int report[2];
  if (pipe(report) != 0) return "no pipe";
  // The child changes its identity, which cannot be undone, so the walk runs in a fork and sends
  // its line back through the pipe.
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    // Groups and gid go first, because once setresuid drops root the group calls would be refused;
    // exit code 3 marks a failed drop. User 0 skips all of this.
    if (user != 0 && (setgroups(0, nullptr) != 0 || setresgid(user, user, user) != 0 ||
                      setresuid(user, user, user) != 0))
      _exit(3);
    // Taken after the switch, so ownership is judged against whoever actually walks.
    rules.user = geteuid();
    WalkEnd end;
    keyurl_posix::WalkToDirectory(path, rules, &end);
    const std::string line = Outcome(base, end);
    // _exit skips static destructors and atexit handlers, so the child does not tear down test
    // state that the parent still uses.
    if (write(report[1], line.data(), line.size()) < 0) _exit(2);
    _exit(0);
  }
  // The parent closes its own write end; otherwise read would never see end of file after the
  // child exits.
  close(report[1]);
  std::string line;
  char block[256];
  for (ssize_t got; (got = read(report[0], block, sizeof block)) > 0;) line.append(block, got);
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Any other ending, whether a failed drop (3), a failed write (2) or a signal, is appended, so
  // the comparison fails.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) line += " (child failed)";
  return line;
}

class TrustedWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_FAIL() << "needs root: it makes files of other owners";
    // nobody must be able to look inside.
    ASSERT_EQ(chmod(tree_.path().c_str(), 0755), 0);
    base_ = tree_.path();
  }
  std::string Path(const std::string& relative) const { return base_ + "/" + relative; }
  // Made as 0700, handed over, and only then given its mode, so the final bits are exactly `mode`
  // whatever the umask.
  void Dir(const std::string& relative, mode_t mode, uid_t owner = 0) const {
    const std::string path = Path(relative);
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  void Link(const std::string& relative, const std::string& to, uid_t owner = 0) const {
    const std::string path = Path(relative);
    ASSERT_EQ(symlink(to.c_str(), path.c_str()), 0) << path;
    // lchown changes the link itself, not its target; the link's owner is what the walk judges.
    ASSERT_EQ(lchown(path.c_str(), owner, owner), 0);
  }

  TempTree tree_;
  std::string base_;
};

// Rows where root and nobody differ depend on whose entries they pass: nobody walks through its
// own directory and follows its own link, while root refuses both. The self-pointing loop cannot
// be followed. "..", "." and a trailing slash all end at ~/plain/end.
TEST_F(TrustedWalk, RefusesWhatAnotherUserCouldHaveChangedOnTheWay) {
  const uid_t nobody = Nobody();
  Dir("plain", 0755);
  Dir("plain/end", 0755);
  Dir("shared", 0775);  // its group may write it
  Dir("shared/end", 0755);
  Dir("open", 0777);
  Dir("open/end", 0755);
  Dir("sticky", 01777);
  Dir("sticky/end", 0755);
  Dir("others", 0755, kOther);
  Dir("others/end", 0755);
  Dir("nobodys", 0755, nobody);
  Dir("nobodys/end", 0755);
  Dir("writable_end", 0777);  // the last one is the caller's to judge
  Link("roots_link", Path("plain"));
  Link("others_link", Path("plain"), kOther);
  Link("nobodys_link", Path("plain"), nobody);
  Link("relative_link", "plain");
  Link("loop", Path("loop"));
  ASSERT_NO_FATAL_FAILURE(tree_.Write("file", "x"));

  struct Case {
    const char* path;
    const char* as_root;
    const char* as_nobody;
  };
  const Case cases[] = {
      {"plain/end", "reached at ~/plain/end", "reached at ~/plain/end"},
      {"shared/end", "above writable at ~/shared", "above writable at ~/shared"},
      {"open/end", "above writable at ~/open", "above writable at ~/open"},
      {"sticky/end", "reached at ~/sticky/end", "reached at ~/sticky/end"},
      {"others/end", "above not owned at ~/others", "above not owned at ~/others"},
      {"nobodys/end", "above not owned at ~/nobodys", "reached at ~/nobodys/end"},
      {"writable_end", "reached at ~/writable_end", "reached at ~/writable_end"},
      {"roots_link/end", "reached at ~/plain/end", "reached at ~/plain/end"},
      {"relative_link/end", "reached at ~/plain/end", "reached at ~/plain/end"},
      {"others_link/end", "link at ~/others_link", "link at ~/others_link"},
      {"nobodys_link/end", "link at ~/nobodys_link", "reached at ~/plain/end"},
      {"loop/end", "link unfollowable at ~/loop", "link unfollowable at ~/loop"},
      {"file/end", "not directory at ~/file", "not directory at ~/file"},
      {"missing/end", "missing at ~/missing", "missing at ~/missing"},
      {"plain/../plain/end", "reached at ~/plain/end", "reached at ~/plain/end"},
      {"plain/./end/", "reached at ~/plain/end", "reached at ~/plain/end"},
  };
  for (const Case& c : cases) {
    // Every call forks, so each walk starts from fresh rules with `user` set by the child.
    EXPECT_EQ(WalkAs(0, base_, Path(c.path), WalkRules{}), c.as_root) << c.path;
    EXPECT_EQ(WalkAs(nobody, base_, Path(c.path), WalkRules{}), c.as_nobody) << c.path;
  }
}

// Each rule is checked against the default: without check_above the 0777 directory is passed;
// without follow_owned_links even root's own link stops the walk; with create, missing directories
// are made as 0700 for the walker.
TEST_F(TrustedWalk, RulesThatTurnChecksOffOrLinksAwayOrMakeDirectories) {
  Dir("open", 0777);
  Dir("open/end", 0755);
  Dir("plain", 0755);
  Link("roots_link", Path("plain"));

  WalkRules unchecked;
  unchecked.check_above = false;
  EXPECT_EQ(WalkAs(0, base_, Path("open/end"), unchecked), "reached at ~/open/end");

  WalkRules no_links;
  no_links.follow_owned_links = false;
  EXPECT_EQ(WalkAs(0, base_, Path("roots_link"), no_links), "link at ~/roots_link");

  WalkRules create;
  create.create = true;
  EXPECT_EQ(WalkAs(0, base_, Path("plain/new/deeper"), create), "reached at ~/plain/new/deeper");
  struct stat made;
  ASSERT_EQ(stat(Path("plain/new").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0700u);
  EXPECT_EQ(made.st_uid, 0u);
  // Never inside a directory that failed its check.
  EXPECT_EQ(WalkAs(0, base_, Path("open/new"), create), "above writable at ~/open");
  // The refused walk made nothing below `open`.
  EXPECT_NE(access(Path("open/new").c_str(), F_OK), 0);
  // nobody may not make a directory in root's 0755 one.
  EXPECT_EQ(WalkAs(Nobody(), base_, Path("plain/made_by_nobody"), create),
            "cannot make at ~/plain/made_by_nobody");
}

// Walks in this process as root. `found` and `above` must match stat of inner and outer, and
// `above` keeps outer's 0750 mode. That root-owned 0750 directory is trusted for root even with
// the sticky bit not counting, because neither group nor others may write it.
TEST_F(TrustedWalk, ReachedGivesTheDirectoryAndTheOneAboveIt) {
  Dir("outer", 0750);
  Dir("outer/inner", 0700);
  WalkEnd end;
  keyurl_posix::WalkToDirectory(Path("outer/inner"), WalkRules{}, &end);
  ASSERT_EQ(end.stop, WalkStop::kReached);
  struct stat outer, inner;
  ASSERT_EQ(stat(Path("outer").c_str(), &outer), 0);
  ASSERT_EQ(stat(Path("outer/inner").c_str(), &inner), 0);
  EXPECT_EQ(end.found.st_ino, inner.st_ino);
  EXPECT_EQ(end.above.st_ino, outer.st_ino);
  EXPECT_EQ(end.above.st_mode & 07777, 0750u);
  // An O_PATH descriptor: enough to open names in it, not to read it.
  EXPECT_EQ(fcntl(end.directory.get(), F_GETFL) & O_PATH, O_PATH);
  EXPECT_TRUE(keyurl_posix::TrustedDirectory(end.above, 0, false));
}

}  // namespace

// A child process with a machine of its own for the lock attack tests: private
// mounts, planted files, a bounded run.
#include "tests/linux/security/private_machine.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// Set only in the forked child, to the write end of the report pipe; in the parent it stays -1, so
// a Report call made there writes nothing.
int report_fd = -1;  // in the child: where Report writes

// Doubles each backslash and turns each newline into backslash-n, so a value always fits on one
// line of the pipe and the parent's split at '\n' cannot cut it; "a\nb" is sent as the four
// characters a, \, n, b.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

// Reverses Escape: a backslash takes the next character literally, except that 'n' becomes a
// newline; a lone backslash at the very end is kept as it is.
std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      out += text[i + 1] == 'n' ? '\n' : text[i + 1];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Loops until every byte is out and retries on EINTR; a zero or failed write returns false, and
// the rest of the line is dropped.
bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The mode is passed in octal, so 01777 gives "mode=1777". MS_NOSUID and MS_NODEV stop anything
// planted there from gaining privileges or acting as a device node.
bool MountTmpfs(const char* where, mode_t mode) {
  char options[32];
  std::snprintf(options, sizeof options, "mode=%04o", static_cast<unsigned>(mode));
  if (mount("keyurl-test", where, "tmpfs", MS_NOSUID | MS_NODEV, options) != 0) {
    Report("setup", std::string("mount tmpfs on ") + where + ": " + std::strerror(errno));
    return false;
  }
  return true;
}

// The order matters: the new namespace is made recursively private before anything is mounted, so
// the tmpfs mounts below do not propagate to the real machine. Each failure is reported under
// "setup", so the parent sees why body never ran.
bool EnterPrivateMachine(const PrivateMachine& machine) {
  if (unshare(CLONE_NEWNS) != 0) {
    Report("setup", std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno));
    return false;
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    Report("setup", std::string("mount --make-rprivate /: ") + std::strerror(errno));
    return false;
  }
  // /run/lock is made inside the fresh /run: nothing is made on the real one.
  const mode_t shared = 01777, private_mode = 0755;
  // /run is mounted first because /run/lock is made inside it. chmod follows mkdir because the
  // umask masks mkdir's mode, so 01777 would not survive mkdir alone.
  if (!MountTmpfs("/run", 0755)) return false;
  if (mkdir("/run/lock", 0755) != 0 ||
      chmod("/run/lock", machine.run_lock_shared ? shared : private_mode) != 0) {
    Report("setup", std::string("/run/lock: ") + std::strerror(errno));
    return false;
  }
  return MountTmpfs("/dev/shm", machine.dev_shm_shared ? shared : private_mode) &&
         MountTmpfs("/tmp", machine.tmp_shared ? shared : private_mode);
}

// Groups go first, then the gid, then the uid, because once the uid is dropped the process may no
// longer change the other two. setres* sets the real, effective and saved ids, so none can be
// taken back.
bool DropTo(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
  return setgroups(groups.size(), groups.data()) == 0 && setresgid(gid, gid, gid) == 0 &&
         setresuid(uid, uid, uid) == 0;
}

std::string ReadFrom(int fd) {
  std::string text;
  // The child wrote through the same file offset and left it at the end, so reading starts only
  // after a rewind.
  lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

}  // namespace

std::string ChildReport::Value(const std::string& name) const {
  auto found = values.find(name);
  // A name that was never reported still gives a readable value in a failure message.
  return found == values.end() ? "(not reported)" : found->second;
}

std::string ChildReport::All() const {
  std::string text = ended ? "" : "(killed at the bound) ";
  for (const auto& [name, value] : values) text += "\n  " + name + " = " + value;
  return text;
}

void Report(const std::string& name, const std::string& value) {
  if (report_fd >= 0) WriteAll(report_fd, name + "=" + Escape(value) + "\n");
}

ChildReport RunInPrivateMachine(const PrivateMachine& machine, int bound_ms,
                                const std::function<void()>& body) {
  ChildReport result;
  int pipe_fds[2];
  // O_CLOEXEC keeps programs that body execs from inheriting the write end; otherwise they would
  // hold the pipe open after the child has gone.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  const auto started = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    // A group of its own, so that whatever it starts is killed with it.
    setpgid(0, 0);
    close(pipe_fds[0]);
    report_fd = pipe_fds[1];
    if (EnterPrivateMachine(machine)) body();
    // _exit skips the exit handlers and destructors copied from the parent, such as the test
    // framework's.
    _exit(0);
  }
  // The parent closes its copy of the write end; otherwise read would never see end of file.
  close(pipe_fds[1]);
  if (child < 0) {
    close(pipe_fds[0]);
    return result;
  }
  // Both sides call setpgid, so the group exists before the parent's kill(-child), whichever side
  // runs first.
  setpgid(child, child);
  const auto deadline = started + std::chrono::milliseconds(bound_ms);
  std::string text;
  bool open = true;
  while (open) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Reading and waiting share one deadline, counted from before the fork.
    if (left.count() <= 0) break;
    struct pollfd wait_for = {pipe_fds[0], POLLIN, 0};
    int ready = poll(&wait_for, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A timeout or a poll error ends the reading with open still true, which later makes ended
    // false.
    if (ready <= 0) break;
    char buffer[4096];
    ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR) open = false;
  }
  int status = 0;
  bool exited = false;
  // Polls every 2 ms instead of blocking, so the wait still stops at the bound.
  while (!exited && std::chrono::steady_clock::now() < deadline) {
    if (waitpid(child, &status, WNOHANG) == child) exited = true;
    else usleep(2000);
  }
  if (!exited) {
    kill(-child, SIGKILL);
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  // Whatever the child left behind (a program stuck on a lock) goes too.
  kill(-child, SIGKILL);
  // ended needs all three: an exit within the bound, end of file on the pipe, and status 0.
  result.ended = exited && !open && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  close(pipe_fds[0]);
  std::size_t start = 0;
  // Each line is split at its first '=', so values may contain '='. A line without '=' is dropped,
  // a later line of the same name overwrites an earlier one, and a last line with no newline is
  // still read.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    std::size_t equals = line.find('=');
    if (equals != std::string::npos)
      result.values[line.substr(0, equals)] = Unescape(line.substr(equals + 1));
    start = end + 1;
  }
  return result;
}

bool AsUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
            const std::function<bool()>& action) {
  pid_t child = fork();
  // Forked, so dropping the ids never changes the caller. The exit status is 0 only when both the
  // drop and the action succeed. A failed fork gives false.
  if (child == 0) _exit(DropTo(uid, gid, groups) && action() ? 0 : 1);
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

ProgramRun RunOpenedProgram(int program, const std::vector<std::string>& argv,
                            const std::vector<std::string>& env, uid_t uid, gid_t gid,
                            const std::vector<gid_t>& groups) {
  ProgramRun result;
  // The memfds are MFD_CLOEXEC, but their dup2 copies on 1 and 2 are not, so only the standard
  // descriptors reach the program.
  int out = memfd_create("out", MFD_CLOEXEC);
  int err = memfd_create("err", MFD_CLOEXEC);
  if (out < 0 || err < 0) return result;
  pid_t child = fork();
  if (child == 0) {
    int in = open("/dev/null", O_RDONLY);
    // 126 (redirection), 125 (dropping the ids) and 127 (exec) show where the child stopped.
    if (in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    if (uid != 0 && !DropTo(uid, gid, groups)) _exit(125);
    std::vector<char*> args, environment;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    for (const std::string& entry : env) environment.push_back(const_cast<char*>(entry.c_str()));
    environment.push_back(nullptr);
    // By the descriptor opened before the machine was entered: the build
    // tree may lie under a directory covered here.
    syscall(SYS_execveat, program, "", args.data(), environment.data(), AT_EMPTY_PATH);
    _exit(127);
  }
  int status = 0;
  // status keeps -1 unless the child exited by itself.
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  result.out = ReadFrom(out);
  result.err = ReadFrom(err);
  close(out);
  close(err);
  return result;
}

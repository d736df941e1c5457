// Running a program as a user would, with its output and exit status.
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/temp_tree.h"

namespace {

// A file that could not be opened yields an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv, const RunSetup& setup) {
  // Output goes to files rather than pipes, so a program that writes much cannot block while the
  // parent polls; the tree is removed on return, after both files are read.
  TempTree tree;
  std::string out_path = tree.path() + "/out";
  std::string err_path = tree.path() + "/err";
  RunResult result;
  pid_t child = fork();
  if (child == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int in = open("/dev/null", O_RDONLY);
    // The child's status tells its own setup apart: 126 for the standard descriptors, 125 for
    // dropping privileges, 127 for a failed execv.
    if (out < 0 || err < 0 || in < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // The program gets 0, 1 and 2 and nothing else of the test's.
    for (int fd : {in, out, err})
      if (fd > 2) close(fd);
    // Closing after the dup2 calls lets a test start the program with some of 0, 1 and 2 closed.
    for (int fd : setup.closed) close(fd);
    for (const std::string& entry : setup.env) {
      std::size_t equals = entry.find('=');
      // An entry without '=' finds npos, so both name and value become the whole entry, since npos
      // + 1 wraps to 0.
      setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
    if (setup.as_nobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(125);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // args[0] is used as a path: execv does not search PATH.
    execv(args[0], args.data());
    _exit(127);
  }
  if (child < 0) return result;
  int status = 0;
  bool exited = false;
  // 3000 polls 10 ms apart make the 30-second limit; a program still running then is killed and
  // reaped, and its status stays -1.
  for (int i = 0; i < 3000 && !exited; ++i) {
    if (waitpid(child, &status, WNOHANG) == child) exited = true;
    else usleep(10000);
  }
  if (!exited) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  } else if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  result.out = ReadAll(out_path);
  result.err = ReadAll(err_path);
  return result;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

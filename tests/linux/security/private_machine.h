// A machine of a test's own, for attacks through the shared directories: a
// child process with a mount namespace of its own, in which /run, /run/lock,
// /dev/shm and /tmp are fresh tmpfs that nothing outside sees. What a test
// plants there reaches neither the real machine nor a test running at the
// same time, and a call that hangs on it is killed, with everything it
// started, when the bound runs out. Needs root.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

// The user the attacks run as: no account of the machine's.
inline constexpr uid_t kOther = 4242;

struct PrivateMachine {
  // Which of the shared directories are world-writable and sticky; the
  // others are root's, mode 0755.
  bool run_lock_shared = true;
  bool dev_shm_shared = true;
  bool tmp_shared = true;
};

struct ChildReport {
  bool ended = false;  // ended by itself within the bound
  double seconds = 0;
  std::map<std::string, std::string> values;  // what the child reported
  std::string Value(const std::string& name) const;
  std::string All() const;  // everything, for a failure message
};

// Runs body in a child inside a fresh private machine; body reports through
// Report, whose lines reach the parent at once, so what was said before a
// hang is kept.
ChildReport RunInPrivateMachine(const PrivateMachine& machine, int bound_ms,
                                const std::function<void()>& body);

// In the child: one value for the parent (a later one of the same name wins).
void Report(const std::string& name, const std::string& value);

// In the child: runs action in a process of its own as uid and gid, with
// these supplementary groups only; true when the action returned true.
bool AsUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
            const std::function<bool()>& action);

struct ProgramRun {
  int status = -1;  // exit status; -1 when it did not exit by itself
  std::string out;
  std::string err;
};

// In the child: runs the program opened (O_PATH) as program, with exactly
// this environment, as uid and gid with these groups (uid 0: as root).
ProgramRun RunOpenedProgram(int program, const std::vector<std::string>& argv,
                            const std::vector<std::string>& env, uid_t uid = 0, gid_t gid = 0,
                            const std::vector<gid_t>& groups = {});

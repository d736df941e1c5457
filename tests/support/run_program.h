// Runs a program as a user would, with its output and exit status.
#pragma once

#include <string>
#include <vector>

struct RunResult {
  int status = -1;  // exit status; -1 when it did not exit by itself
  std::string out;
  std::string err;
};

struct RunSetup {
  std::vector<std::string> env;  // NAME=VALUE added to (or replacing in) the test's own
  bool as_nobody = false;        // drop to uid/gid 65534 first (the test must be root)
  std::vector<int> closed;       // of 0, 1 and 2: those the program starts with closed
};

// Killed after 30 seconds, which no command here comes near.
RunResult RunProgram(const std::vector<std::string>& argv, const RunSetup& setup = {});

std::vector<std::string> Lines(const std::string& text);

// Whether a program's output holds `part` anywhere.
inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

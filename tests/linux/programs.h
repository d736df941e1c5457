// The programs the Linux tier's tests run as a user runs them, at the paths
// this build made them (each test program's build defines the paths of the
// programs it runs: tests/linux/CMakeLists.txt), and what the runs share.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

#ifdef KEYURL_BIN
inline const std::string kKeyurl = KEYURL_BIN;
#endif
#ifdef KEYURL_TEST_ROOT_BIN
// keyurl as the tests build it: it takes its sysfs tree from KEYURL_SYSROOT,
// so no key of the machine is ever tried.
inline const std::string kKeyurlTestRoot = KEYURL_TEST_ROOT_BIN;
#endif
#ifdef KEYURL_VIRTUAL_BIN
inline const std::string kVirtual = KEYURL_VIRTUAL_BIN;
#endif

// What keyurl says of a web address over 255 bytes, in UTF-8.
inline const std::string kLengthMessage = "输入的网址不能大于255个字符，请重新输入。";

// A file's bytes, or "" where it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A run in the UTF-8 locale, with more entries for its environment.
inline RunSetup Utf8(std::vector<std::string> more = {}) {
  RunSetup setup;
  setup.env = {"LC_ALL=C.UTF-8"};
  for (std::string& entry : more) setup.env.push_back(entry);
  return setup;
}

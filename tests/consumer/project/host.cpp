// A C++ host of keyurl, with the same command line and output as host.c: the
// header must declare SetWebAddr with C linkage for a C++ program to link it.
#include <keyurl.h>

#include <array>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  std::array<char, 260> path{};
  std::array<char, 42> message{};
  if (argc != 3 || std::string(argv[2]).size() >= path.size()) {
    std::fprintf(stderr, "usage: host URL PATH\n");
    return 2;
  }
  std::string(argv[2]).copy(path.data(), path.size() - 1);
  const int stored = SetWebAddr(argv[1], path.data(), message.data());
  std::string hex;
  for (char c : message) {
    if (c == '\0') break;
    char byte[3];
    std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned char>(c));
    hex += byte;
  }
  std::printf("%d %s %s\n", stored, hex.c_str(), path[0] != '\0' ? path.data() : "-");
  return 0;
}

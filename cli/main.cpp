// keyurl: stores a web address in the key through the library, lists the keys
// it can find, and (keyurl-virtual) shows the virtual key. The same sources
// make keyurl-virtual, linked with the simulated machine instead of the Linux
// port, and keyurl.exe (main_windows.cpp starts it there).
#include <csignal>
#include <string>

#include "cli/commands.h"
#include "cli/output.h"
#ifndef _WIN32
#include "posix/descriptors.h"
#endif

#ifndef KEYURL_VERSION
#define KEYURL_VERSION "unknown"
#endif

namespace {

// Whether the command line asks for JSON, read apart from the parse that
// failed: the parse may have stopped before it reached --json, and a script
// that asked for JSON reads its error as JSON too.
bool AsksForJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") return false;
    if (arg == "--json") return true;
  }
  return false;
}

}  // namespace

int Main(int argc, char** argv) {
  // Output piped into a reader that stops early (`| head`) must not kill the
  // command before the virtual key has saved what the key took.
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, kKeyOptionReader, &options, &error))
    return UsageError(AsksForJson(argc, argv), error);
  if (options.help) {
    const std::string usage = UsageText(kProgramName, kVirtualKey);
    Say(stdout, usage.substr(0, usage.size() - 1));
    return kExitStored;
  }
  if (options.version) {
    Say(stdout, std::string(kProgramName) + " " + KEYURL_VERSION);
    return kExitStored;
  }
  if (options.command == "set") return SetCommand(options);
  if (options.command == "list") return ListCommand(options);
  if (options.command == "watch" && kWatchCommand != nullptr) return kWatchCommand(options);
  return ShowCommand(options);
}

#ifndef _WIN32
int main(int argc, char** argv) {
  // Started with 0, 1 or 2 closed, the key's node or its lock would take
  // that number, and what the command writes there would go to them.
  if (!keyurl_posix::OpenStandardStreams()) return kExitFailed;
  return Main(argc, argv);
}
#endif

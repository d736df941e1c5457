// keyurl set URL: the library's write, its message, and when it failed, why.
#include <cstring>
#include <string>

#include "cli/commands.h"
#include "cli/input_checks.h"
#include "cli/json.h"
#include "cli/output.h"
#include "cli/trace_printer.h"
#include "export/keyurl_internal.h"

namespace {

// The library's failure message, shown by the command in place of the error
// box: a modal box would hold a script or a remote session until someone
// closed it. With --json the message is in the object, and nothing else is
// said.
void ShowFailure(const char* message, void*) { Say(stderr, MessageForTerminal(message)); }

struct NotStored {
  const char* code;
  std::string sentence;
};

// Why the write failed, as far as the command can tell.
NotStored WhyNotStored(const Options& options, const char* path) {
  const std::size_t length = options.url.size();
  if (length > static_cast<std::size_t>(WEB_RECORD_URL_LIMIT)) {
    return {error_code::kTooLong, "The web address has " + std::to_string(length) +
                                      " bytes; the key holds at most " +
                                      std::to_string(WEB_RECORD_URL_LIMIT) + "."};
  }
  if (std::string problem; MachineLockProblem(&problem))
    return {error_code::kNoLock, problem + " Without the key lock no write is sent."};
  if (path[0] == '\0') {
    std::vector<UnopenedKey> unopened;
    MachineUnopenedKeys({}, &unopened);
    if (!unopened.empty()) {
      return {unopened.front().permission ? error_code::kPermission : error_code::kNoKey,
              unopened.front().path + " " + UnopenedReason(unopened.front())};
    }
    return {error_code::kNoKey, MachineNoKeyAdvice()};
  }
  if (!ProbeKey(path)) {
    const std::string what = DescribeDevicePath(path);
    return {error_code::kNoKeyAtDevice, std::string("No key answers at ") + path +
                                            (what.empty() ? "" : ": " + what) + ". Run `" +
                                            MachineListCommand() + "` to see the keys."};
  }
  std::string why = std::string(kVirtualKey ? "The " : "The key at ") + MachineKeyName(path) +
                    " did not take the web address: it refused the write password, or stopped "
                    "answering.";
  const std::string hint = MachineRefusalHint();
  if (!hint.empty()) why += " " + hint;
  return {error_code::kRefused, why};
}

}  // namespace

int SetCommand(const Options& options) {
  std::string error;
  char path[KEYURL_PATH_BUFFER] = "";
  if (options.device.size() >= sizeof path) {
    return UsageError(options.json, "The device path is longer than " +
                                        std::to_string(KEYURL_PATH_BUFFER - 1) + " bytes.");
  }
  if (!MachineStart(options, &error)) return Failed(options.json, error_code::kKeyFile, error);
  std::strcpy(path, options.device.c_str());

  TracePrinter printer;
  printer.json = options.json;
  KeyurlHooks hooks;
  if (options.trace) hooks.trace = PrintReport;
  if (!options.json) hooks.failed = ShowFailure;
  hooks.context = &printer;
  char message[KEYURL_MESSAGE_BUFFER] = "";
  const int stored = StoreWebAddress(options.url.c_str(), path, message, hooks);
  FinishTrace(&printer);
  // The virtual key's file is the key: until it is saved nothing is stored,
  // and nothing is said to be.
  const bool saved = MachineFinish(options, stored == 1, &error);
  const bool done = stored == 1 && saved;

  NotStored why{nullptr, ""};
  if (stored != 1) why = WhyNotStored(options, path);
  if (!saved) {
    why.sentence += (why.sentence.empty() ? "" : " ") + error;
    if (why.code == nullptr) why.code = error_code::kKeyFile;
  }

  if (options.json) {
    // A key that took the address but whose file was not saved holds
    // nothing: its message is not passed on.
    const std::string shown_message = stored == 1 && !saved ? "" : message;
    std::string json = "{\"stored\":" + std::string(done ? "true" : "false") +
                       ",\"message\":" + JsonString(MessageAsUtf8(shown_message)) + "," +
                       JsonBytesMember("device", path) + "," + JsonUrlMembers("url", options.url);
    if (!done) {
      json += ',';
      json += JsonErrorMembers(why.code, why.sentence);
    }
    if (options.trace) {
      json += ",\"trace\":" + JsonStrings(printer.lines) +
              ",\"trace_decoded\":" + JsonStrings(printer.decoded);
    }
    Say(stdout, json + "}");
  } else if (done) {
    Say(stdout, MessageForTerminal(message));
    if (options.device.empty()) SayShown(stdout, "Key: " + MachineKeyName(path));
  } else {
    // The failure message is out already (ShowFailure); a key file that was
    // not saved has its own sentence in why.
    SayShown(stderr, std::string(kProgramName) + ": the web address was not stored. " + why.sentence);
  }
  return done ? kExitStored : kExitFailed;
}

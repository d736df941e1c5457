// keyurl set URL: the library's write, its message, and when it failed, why.
#include <cstring>
#include <string>

#include "cli/commands.h"
#include "cli/input_checks.h"
#include "cli/json.h"
#include "cli/key_writes.h"
#include "cli/output.h"
#include "cli/trace_printer.h"
#include "export/keyurl_internal.h"

namespace {

// The library's failure message, shown by the command in place of the error
// box: a modal box would hold a script or a remote session until someone
// closed it. With --json the message is in the object, and nothing else is
// said.
void ShowFailure(const char* message, void*) { Say(stderr, MessageForTerminal(message)); }

}  // namespace

int SetCommand(const Options& options) {
  if (options.all) return SetEveryKey(options);
  if (!options.serial.empty()) return SetKeyWithSerial(options);
  return SetOneKey(options, options.device, nullptr);
}

int SetOneKey(const Options& options, const std::string& device, const std::string* serial) {
  std::string error;
  char path[KEYURL_PATH_BUFFER] = "";
  if (device.size() >= sizeof path) {
    return UsageError(options.json, "The device path is longer than " +
                                        std::to_string(KEYURL_PATH_BUFFER - 1) + " bytes.");
  }
  if (!MachineStart(options, &error)) return Failed(options.json, error_code::kKeyFile, error);
  std::strcpy(path, device.c_str());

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
    if (serial != nullptr) json += "," + JsonBytesMember("serial", *serial);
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
    if (device.empty()) SayShown(stdout, "Key: " + MachineKeyName(path));
    if (serial != nullptr) SayShown(stdout, "Serial number: " + *serial);
  } else {
    // The failure message is out already (ShowFailure); a key file that was
    // not saved has its own sentence in why.
    SayShown(stderr, std::string(kProgramName) + ": the web address was not stored. " + why.sentence);
  }
  return done ? kExitStored : kExitFailed;
}

// keyurl set URL --serial S and keyurl set URL --all: the keys chosen from
// those plugged in, by serial number or all of them, each written by its
// path in turn.
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/json.h"
#include "cli/key_writes.h"
#include "cli/output.h"
#include "export/keyurl_internal.h"

namespace {

// The key's path with its place as MachineKeyPlace read it once, so the serial match, the error
// text and the write all use the same serial and bus.
struct PluggedKey {
  std::string path;
  KeyPlace place;
};

// One entry per key that ListKeys returns, in the order it returns them; an empty list when no key
// is found.
std::vector<PluggedKey> PluggedKeys() {
  std::vector<PluggedKey> keys;
  for (const KeyFound& key : ListKeys()) keys.push_back({key.path, MachineKeyPlace(key.path)});
  return keys;
}

// "/dev/hidraw0 (serial K1), /dev/hidraw1 (no serial number)".
std::string Described(const std::vector<PluggedKey>& keys, bool with_bus) {
  std::string text;
  for (const PluggedKey& key : keys) {
    if (!text.empty()) text += ", ";
    text += key.path + " (";
    // With with_bus the bus is shown ("unknown" when empty), which is how keys that share a serial
    // number are told apart; otherwise the serial, e.g. "/dev/hidraw0 (serial K1)" or
    // "/dev/hidraw1 (no serial number)".
    text += with_bus ? "bus " + (key.place.bus.empty() ? "unknown" : key.place.bus)
                     : key.place.serial.empty() ? "no serial number" : "serial " + key.place.serial;
    text += ")";
  }
  return text;
}

}  // namespace

// Writes only when exactly one plugged key has the serial number, through SetOneKey with the
// serial passed so its output names it; with none or several nothing is written and one failure is
// returned.
int SetKeyWithSerial(const Options& options) {
  std::string error;
  if (!MachineStart(options, &error)) return Failed(options.json, error_code::kKeyFile, error);
  const std::vector<PluggedKey> keys = PluggedKeys();
  std::vector<PluggedKey> matching;
  // The match is exact string equality; options.serial is never empty here, as SetCommand comes
  // here only when it is not.
  for (const PluggedKey& key : keys)
    if (key.place.serial == options.serial) matching.push_back(key);
  if (matching.size() == 1) return SetOneKey(options, matching.front().path, &options.serial);
  if (matching.empty()) {
    // No key plugged in at all: the reason comes from WhyNotStored with an empty path rather than
    // a list of keys.
    if (keys.empty()) {
      const NotStored why = WhyNotStored(options, "");
      return Failed(options.json, why.code, "No key has the serial number " + options.serial + ": " + why.sentence);
    }
    return Failed(options.json, error_code::kNoSuchSerial,
                  "No key has the serial number " + options.serial + "; the keys plugged in are " +
                      Described(keys, false) + ".");
  }
  // E.g. two keys with serial K1 give "2 keys have the serial number K1: /dev/hidraw0 (bus 1),
  // /dev/hidraw1 (bus 2). Name one with --device."
  return Failed(options.json, error_code::kSeveralWithSerial,
                std::to_string(matching.size()) + " keys have the serial number " + options.serial +
                    ": " + Described(matching, true) + ". Name one with --device.");
}

// Every key found is written in turn, then each node reported by MachineUnopenedKeys is reported
// as a failure, one line or JSON object each, and a summary ends the output.
int SetEveryKey(const Options& options) {
  std::string error;
  if (!MachineStart(options, &error)) return Failed(options.json, error_code::kKeyFile, error);
  const std::vector<PluggedKey> keys = PluggedKeys();
  std::vector<std::string> paths;
  for (const PluggedKey& key : keys) paths.push_back(key.path);
  // A key the user may not open is plugged in all the same: it is one not
  // written, and counts as failed.
  std::vector<UnopenedKey> unopened;
  MachineUnopenedKeys(paths, &unopened);
  // Nothing found either way: a single failure with WhyNotStored's reason, and no summary.
  if (keys.empty() && unopened.empty()) {
    const NotStored why = WhyNotStored(options, "");
    return Failed(options.json, why.code, why.sentence);
  }
  long stored = 0, failed = 0;
  // Counts each result and prints it at once; the flush lets a reader of a pipe see each key as it
  // is done.
  auto report = [&](const KeyWrite& write) {
    (write.stored ? stored : failed) += 1;
    if (options.json) {
      Say(stdout, "{" + KeyWriteJsonMembers(write, options) + "}");
    } else {
      Say(stdout, KeyWriteLine(write));
    }
    std::fflush(stdout);
  };
  for (const PluggedKey& key : keys) report(WriteKeyAt(options, key.path, key.place));
  for (const UnopenedKey& node : unopened) {
    KeyWrite write;
    write.path = node.path;
    write.place = MachineKeyPlace(node.path);
    // A node refused for permission gets kPermission, any other kNoKeyAtDevice; the sentence
    // begins with the node's path.
    write.why = {node.permission ? error_code::kPermission : error_code::kNoKeyAtDevice,
                 node.path + " " + UnopenedReason(node)};
    report(write);
  }
  // The line form takes the total: 3 stored and 1 failed gives SummaryLine(3, 4).
  Say(stdout, options.json ? SummaryJson(stored, failed) : SummaryLine(stored, stored + failed));
  return failed == 0 ? kExitStored : kExitFailed;
}

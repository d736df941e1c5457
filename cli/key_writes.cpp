// One key of many: its write, its line and its JSON object.
#include "cli/key_writes.h"

#include <cstring>

#include "cli/commands.h"
#include "cli/input_checks.h"
#include "cli/json.h"
#include "cli/output.h"
#include "export/keyurl_internal.h"

// Called after a write failed, it tries the causes one by one, and the first that holds is the one
// reported: an address too long, no key lock, no key found, a key that does not answer, and
// otherwise a key that refused.
NotStored WhyNotStored(const Options& options, const char* path) {
  const std::size_t length = options.url.size();
  // The length is counted in bytes of the string as given, not in characters, so a multi-byte
  // UTF-8 address reaches the limit sooner.
  if (length > static_cast<std::size_t>(WEB_RECORD_URL_LIMIT)) {
    return {error_code::kTooLong, "The web address has " + std::to_string(length) +
                                      " bytes; the key holds at most " +
                                      std::to_string(WEB_RECORD_URL_LIMIT) + "."};
  }
  // The lock is looked at before any key: without it no write was sent, so nothing the key could
  // say would explain the failure.
  if (std::string problem; MachineLockProblem(&problem))
    return {error_code::kNoLock, problem + " Without the key lock no write is sent."};
  // An empty path means discovery chose the key. The first node that carries the key's IDs but did
  // not open explains why none was found, and its permission flag picks the code.
  if (path[0] == '\0') {
    std::vector<UnopenedKey> unopened;
    MachineUnopenedKeys({}, &unopened);
    if (!unopened.empty()) {
      return {unopened.front().permission ? error_code::kPermission : error_code::kNoKey,
              unopened.front().path + " " + UnopenedReason(unopened.front())};
    }
    return {error_code::kNoKey, MachineNoKeyAdvice()};
  }
  // The key did not answer at the given path. Only an unopened node at that same path with
  // permission denied gives a better reason than "no key answers".
  if (!ProbeKey(path)) {
    // A key plugged in whose node the user may not open says so.
    std::vector<UnopenedKey> unopened;
    MachineUnopenedKeys({}, &unopened);
    for (const UnopenedKey& node : unopened) {
      if (node.path == path && node.permission)
        return {error_code::kPermission, node.path + " " + UnopenedReason(node)};
    }
    // The description completes the sentence, for example "No key answers at /dev/hidraw9: nothing
    // is there." An empty description leaves only "No key answers at ...", followed by the list
    // hint.
    const std::string what = DescribeDevicePath(path);
    return {error_code::kNoKeyAtDevice, std::string("No key answers at ") + path +
                                            (what.empty() ? "" : ": " + what) + ". Run `" +
                                            MachineListCommand() + "` to see the keys."};
  }
  // The key answered the probe, so the write itself was turned down or cut short.
  std::string why = std::string(kVirtualKey ? "The " : "The key at ") + MachineKeyName(path) +
                    " did not take the web address: it refused the write password, or stopped "
                    "answering.";
  const std::string hint = MachineRefusalHint();
  if (!hint.empty()) why += " " + hint;
  return {error_code::kRefused, why};
}

KeyWrite WriteKeyAt(const Options& options, const std::string& path, const KeyPlace& place) {
  KeyWrite write;
  write.path = path;
  write.place = place;
  char device[KEYURL_PATH_BUFFER] = "";
  // The buffer must also hold the terminating NUL. A path of KEYURL_PATH_BUFFER - 1 bytes fits;
  // one byte more is rejected before the memcpy.
  if (path.size() >= sizeof device) {
    write.why = {error_code::kNoKeyAtDevice, "The device path " + path + " is longer than " +
                                                 std::to_string(KEYURL_PATH_BUFFER - 1) + " bytes."};
    return write;
  }
  std::memcpy(device, path.c_str(), path.size() + 1);
  char message[KEYURL_MESSAGE_BUFFER] = "";
  const KeyurlHooks quiet;
  // Only a return of 1 counts as stored; any other value leads to WhyNotStored.
  write.stored = StoreWebAddress(options.url.c_str(), device, message, quiet) == 1;
  write.message = message;
  if (!write.stored) write.why = WhyNotStored(options, device);
  return write;
}

// Placeholders stand in for an empty serial or bus, so every line keeps the same columns.
std::string KeyWords(const std::string& path, const KeyPlace& place) {
  return path + "  serial " + (place.serial.empty() ? "(none)" : place.serial) + "  bus " +
         (place.bus.empty() ? "(unknown)" : place.bus);
}

std::string KeyWriteLine(const KeyWrite& write) {
  // What came from outside is escaped; the message is the library's own,
  // in the terminal's character set. (Appended piece by piece: MinGW's
  // GCC 12 warns falsely, -Wrestrict, on a chain of + once it is inlined.)
  std::string line = write.stored ? "stored" : "failed";
  line += "  ";
  line += ShownText(KeyWords(write.path, write.place));
  line += ": ";
  line += MessageForTerminal(write.message);
  if (!write.stored) {
    // The space is added only when there is a message before the reason, so the line never carries
    // a doubled space.
    if (!write.message.empty()) line += ' ';
    line += ShownText(write.why.sentence);
  }
  return line;
}

// The members come in a fixed order. The error members are appended only on failure, so a stored
// key's object has no error fields.
std::string KeyWriteJsonMembers(const KeyWrite& write, const Options& options) {
  std::string json = JsonBytesMember("device", write.path) + "," +
                     JsonBytesMember("serial", write.place.serial) + "," +
                     JsonBytesMember("bus", write.place.bus) +
                     ",\"stored\":" + (write.stored ? "true" : "false") +
                     ",\"message\":" + JsonString(MessageAsUtf8(write.message)) + "," +
                     JsonUrlMembers("url", options.url);
  if (!write.stored) {
    json += ',';
    json += JsonErrorMembers(write.why.code, write.why.sentence);
  }
  return json;
}

std::string SummaryLine(long stored, long written) {
  // One form whatever the numbers, for scripts that read it.
  return std::to_string(stored) + " of " + std::to_string(written) + " keys stored";
}

// Its second number is the failed count, while SummaryLine takes the total written.
std::string SummaryJson(long stored, long failed) {
  return "{\"keys_stored\":" + std::to_string(stored) + ",\"keys_failed\":" + std::to_string(failed) + "}";
}

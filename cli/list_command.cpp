// keyurl list: the keys there are, one a line, and the nodes of the key's
// IDs that did not open, with why.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/json.h"
#include "cli/output.h"
#include "export/keyurl_internal.h"

// Both sentences begin in lower case, because callers put the node's path in front of them.
std::string UnopenedReason(const UnopenedKey& node) {
  if (node.permission) {
    return "is the key, but you may not open it (permission denied). Install the udev rules "
           "(70-keyurl.rules) and join the plugdev group (from your next login on), then plug the "
           "key in again.";
  }
  return "is the key, but it did not open (unplugged?).";
}

int ListCommand(const Options& options) {
  std::string error;
  // MachineFinish is called with wrote false, since list sends no write to any key.
  if (!MachineStart(options, &error)) return Failed(options.json, error_code::kKeyFile, error);
  const std::vector<KeyFound> keys = ListKeys();
  std::vector<std::string> paths;
  std::vector<KeyPlace> places;
  for (const KeyFound& key : keys) {
    paths.push_back(key.path);
    // Places are kept in step with keys, so index i names the same key in both vectors.
    places.push_back(MachineKeyPlace(key.path));
  }
  std::vector<UnopenedKey> unopened;
  // The opened paths are passed so that keys already listed are not reported again as unopened.
  MachineUnopenedKeys(paths, &unopened);
  MachineFinish(options, false, &error);

  char ids[64];
  if (options.json) {
    std::vector<std::string> key_items, unopened_items;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const KeyFound& key = keys[i];
      // The format text begins with the vendor's quoted hex and closes with the product and
      // version members, so ids goes right after "vendor":. Version 0x0102 gives 1 and 02, shown
      // as "1.02".
      std::snprintf(ids, sizeof ids, "\"%04x\",\"product\":\"%04x\",\"version\":\"%x.%02x\"",
                    key.vendor, key.product, key.version >> 8, key.version & 0xFF);
      key_items.push_back(std::string("{") + JsonBytesMember("path", key.path) + ",\"vendor\":" +
                          ids + "," + JsonBytesMember("bus", places[i].bus) + "," +
                          JsonBytesMember("serial", places[i].serial) + "}");
    }
    for (const UnopenedKey& node : unopened) {
      unopened_items.push_back(std::string("{") + JsonBytesMember("path", node.path) +
                               ",\"permission_denied\":" + (node.permission ? "true" : "false") +
                               "}");
    }
    Say(stdout, "{\"keys\":" + JsonArray(key_items) + ",\"unopened\":" +
                    JsonArray(unopened_items) + "}");
    // The exit status is kExitStored even when no key is listed.
    return kExitStored;
  }
  // The advice appears only when nothing at all carries the key's IDs, because unopened nodes
  // already get their own lines with a reason.
  if (keys.empty() && unopened.empty()) SayShown(stdout, MachineNoKeyAdvice());
  // One line a key: what to pass to --device, then what tells it from another.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const KeyFound& key = keys[i];
    std::snprintf(ids, sizeof ids, "%04x:%04x  version %x.%02x", key.vendor, key.product,
                  key.version >> 8, key.version & 0xFF);
    std::string line = key.path + "  " + ids;
    if (!places[i].serial.empty()) line += "  serial " + places[i].serial;
    if (!places[i].bus.empty()) line += "  bus " + places[i].bus;
    SayShown(stdout, line);
  }
  for (const UnopenedKey& node : unopened)
    SayShown(stdout, node.path + "  3689:8762  " + UnopenedReason(node));
  return kExitStored;
}

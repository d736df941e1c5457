// keyurl: stores a web address in the key through the library's SetWebAddr,
// and lists the keys it can find. The same source makes keyurl-virtual,
// linked with the simulated machine instead of the Linux port.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "cli/input_checks.h"
#include "cli/json.h"
#include "cli/machine.h"
#include "cli/options.h"
#include "cli/url_text.h"
#include "export/web_record.h"
#include "include/keyurl.h"
#include "key/device_record.h"
#include "key/discovery.h"
#include "platform/feature_trace.h"
#include "programs/common/hex_bytes.h"
#include "programs/common/report_decode.h"
#include "programs/common/terminal_safe.h"
#ifdef _WIN32
#include <windows.h>

#include "windows/console.h"
#else
#include "platform/linux/terminal_text.h"
#include "posix/descriptors.h"
#endif

#ifndef KEYURL_VERSION
#define KEYURL_VERSION "unknown"
#endif

namespace {

constexpr int kExitStored = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kPathBuffer = KEY_DEVICE_PATH_BUFFER;

// Each report in hex as it goes; after each answer (or a request that got
// none) a line that says in words what the exchange was.
struct TraceSink {
  bool json = false;
  std::vector<std::string> lines;
  std::vector<std::string> decoded;
  std::vector<unsigned char> request;  // the last request, until its answer
  bool pending = false;
};

void EmitTrace(TraceSink* sink, const std::string& line, bool decoded) {
  if (sink->json) {
    (decoded ? sink->decoded : sink->lines).push_back(line);
  } else {
    std::printf("%s%s\n", decoded ? "  = " : "", line.c_str());
    std::fflush(stdout);
  }
}

void FlushUnanswered(TraceSink* sink) {
  if (!sink->pending) return;
  sink->pending = false;
  EmitTrace(sink, DecodeExchange(sink->request.data(), sink->request.size(), nullptr, 0), true);
}

void PrintTrace(bool sent, const unsigned char* report, std::size_t length, void* context) {
  auto* sink = static_cast<TraceSink*>(context);
  if (sent) FlushUnanswered(sink);
  EmitTrace(sink, std::string(sent ? "> " : "< ") + HexBytes(report, length, " "), false);
  if (sent) {
    sink->request.assign(report, report + length);
    sink->pending = true;
  } else if (sink->pending) {
    sink->pending = false;
    EmitTrace(sink, DecodeExchange(sink->request.data(), sink->request.size(), report, length), true);
  }
}

void Say(FILE* stream, const std::string& text) {
#ifdef _WIN32
  keyurl_text::Write(stream, text + "\n");
#else
  std::fprintf(stream, "%s\n", text.c_str());
#endif
}

// A line that carries text from outside (paths, a device's serial number and
// bus path, what the system said): its control characters escaped. Only the
// key's message, which is the library's own text, goes out through Say alone.
void SayShown(FILE* stream, const std::string& text) {
#ifdef _WIN32
  Say(stream, TerminalSafe(text, true));  // the console is given UTF-16 made from UTF-8
#else
  Say(stream, TerminalSafe(text, keyurl_text::TakesUtf8(keyurl_text::TerminalCharset())));
#endif
}

// One sentence and where to read more: the whole usage text would bury the
// sentence.
int UsageError(const std::string& error) {
  SayShown(stderr, std::string(kProgramName) + ": " + error);
  Say(stderr, TryHelp(kProgramName));
  return kExitUsage;
}

std::string JsonArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i > 0 ? "," : "") + items[i];
  return out + "]";
}

std::string JsonStrings(const std::vector<std::string>& items) {
  std::vector<std::string> quoted;
  for (const std::string& item : items) quoted.push_back(JsonString(item));
  return JsonArray(quoted);
}

// The stored bytes as text ("url", U+FFFD for a byte that is no CP936
// character) and always as hex ("url_hex"), which says exactly what the key
// holds.
std::string JsonUrlMembers(const std::string& name, const std::string& bytes) {
  return "\"" + name + "\":" + JsonString(UrlAsUtf8(bytes)) + ",\"" + name + "_hex\":\"" +
         HexBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "") + "\"";
}

// Whether a key opens at path with the key's IDs, to tell a wrong path from
// a key that refused the write.
bool AnswersAsKey(const char* path) {
  KeyDeviceRecord record;
  char copy[kPathBuffer];
  std::snprintf(copy, sizeof copy, "%s", path);
  if (!OpenKey(&record, copy)) return false;
  CloseDeviceRecord(&record);
  return true;
}

std::string UnopenedReason(const UnopenedKey& node) {
  if (node.permission) {
    return "is the key, but you may not open it (permission denied). Install the udev rules "
           "(70-keyurl.rules) and join the plugdev group (from your next login on), then plug the "
           "key in again.";
  }
  return "is the key, but it did not open (unplugged?).";
}

int Set(const Options& options) {
  std::string error;
  if (!MachineStart(options, &error)) {
    SayShown(stderr, std::string(kProgramName) + ": " + error);
    return kExitFailed;
  }
  TraceSink sink;
  sink.json = options.json;
  if (options.trace) SetFeatureTrace(PrintTrace, &sink);

  char path[kPathBuffer] = "";
  if (options.device.size() >= sizeof path) {
    return UsageError("The device path is longer than " + std::to_string(kPathBuffer - 1) +
                      " bytes.");
  }
  std::strcpy(path, options.device.c_str());
  char message[64] = "";
  int stored = SetWebAddr(options.url.c_str(), path, message);
  SetFeatureTrace(nullptr, nullptr);
  FlushUnanswered(&sink);
  // The virtual key's file is the key: until it is saved nothing is stored,
  // and nothing is said to be.
  const bool saved = MachineFinish(options, stored == 1, &error);
  const bool done = stored == 1 && saved;

  std::string why;
  if (stored != 1) {
    std::size_t length = options.url.size();
    if (length > static_cast<std::size_t>(WEB_RECORD_URL_LIMIT)) {
      why = "The web address has " + std::to_string(length) + " bytes; the key holds at most " +
            std::to_string(WEB_RECORD_URL_LIMIT) + ".";
    } else if (std::string problem; MachineLockProblem(&problem)) {
      why = problem + " Without the key lock no write is sent.";
    } else if (path[0] == '\0') {
      std::vector<UnopenedKey> unopened;
      MachineUnopenedKeys({}, &unopened);
      if (!unopened.empty()) {
        why = unopened.front().path + " " + UnopenedReason(unopened.front());
      } else {
        why = std::string("No key was found. Run `") + kProgramName +
              " list` to see the keys and whether one cannot be opened.";
      }
    } else if (!AnswersAsKey(path)) {
      const std::string what = DescribeDevicePath(path);
      why = std::string("No key answers at ") + path + (what.empty() ? "" : ": " + what) +
            ". Run `" + kProgramName + " list` to see the keys.";
    } else {
      why = std::string("The key at ") + path +
            " did not take the web address: it refused the write password, or stopped "
            "answering.";
      const std::string hint = MachineRefusalHint();
      if (!hint.empty()) why += " " + hint;
    }
  }
  if (!saved) why += (why.empty() ? "" : " ") + error;

  if (options.json) {
    // A key that took the address but whose file was not saved holds
    // nothing: its message is not passed on.
    const std::string shown_message = stored == 1 && !saved ? "" : message;
    std::string json = "{\"stored\":" + std::string(done ? "true" : "false") +
                       ",\"message\":" + JsonString(keyurl_text::Cp936ToUtf8(shown_message)) +
                       "," + JsonBytesMember("device", path) + "," +
                       JsonUrlMembers("url", options.url);
    if (!why.empty()) json += ",\"error\":" + JsonString(why);
    if (options.trace) {
      json += ",\"trace\":" + JsonStrings(sink.lines) +
              ",\"trace_decoded\":" + JsonStrings(sink.decoded);
    }
    Say(stdout, json + "}");
  } else if (done) {
    Say(stdout, keyurl_text::Cp936ToTerminal(message));
    if (options.device.empty()) SayShown(stdout, std::string("Key: ") + path);
  } else {
    // The library's message box has shown its message on standard error;
    // a key file that was not saved has its own sentence in why.
    SayShown(stderr, std::string(kProgramName) + ": the web address was not stored. " + why);
  }
  return done ? kExitStored : kExitFailed;
}

int List(const Options& options) {
  std::string error;
  if (!MachineStart(options, &error)) {
    SayShown(stderr, std::string(kProgramName) + ": " + error);
    return kExitFailed;
  }
  struct Found {
    std::string path;
    unsigned vendor, product, version;
    KeyPlace place;
  };
  std::vector<Found> keys;
  std::vector<std::string> paths;
  for (int index = 0; index < KEY_MAX_INTERFACE_MEMBERS; ++index) {
    char path[kPathBuffer] = "";
    if (FindKey(path, index) != 1) break;
    KeyDeviceRecord record;
    Found found{path, 0, 0, 0, MachineKeyPlace(path)};
    if (OpenDeviceRecord(path, false, false, false, false, true, &record)) {
      found.vendor = record.attributes.VendorID;
      found.product = record.attributes.ProductID;
      found.version = record.attributes.VersionNumber;
      CloseDeviceRecord(&record);
    }
    keys.push_back(found);
    paths.push_back(path);
  }
  std::vector<UnopenedKey> unopened;
  MachineUnopenedKeys(paths, &unopened);
  MachineFinish(options, false, &error);

  char ids[64];
  if (options.json) {
    std::vector<std::string> key_items, unopened_items;
    for (const Found& key : keys) {
      std::snprintf(ids, sizeof ids, "\"%04x\",\"product\":\"%04x\",\"version\":\"%x.%02x\"",
                    key.vendor, key.product, key.version >> 8, key.version & 0xFF);
      key_items.push_back(std::string("{") + JsonBytesMember("path", key.path) + ",\"vendor\":" +
                          ids + "," + JsonBytesMember("bus", key.place.bus) + "," +
                          JsonBytesMember("serial", key.place.serial) + "}");
    }
    for (const UnopenedKey& node : unopened) {
      unopened_items.push_back(std::string("{") + JsonBytesMember("path", node.path) +
                               ",\"permission_denied\":" + (node.permission ? "true" : "false") +
                               "}");
    }
    Say(stdout, "{\"keys\":" + JsonArray(key_items) + ",\"unopened\":" +
                    JsonArray(unopened_items) + "}");
    return kExitStored;
  }
  if (keys.empty() && unopened.empty()) Say(stdout, "No key is connected.");
  // One line a key: what to pass to --device, then what tells it from another.
  for (const Found& key : keys) {
    std::snprintf(ids, sizeof ids, "%04x:%04x  version %x.%02x", key.vendor, key.product,
                  key.version >> 8, key.version & 0xFF);
    std::string line = key.path + "  " + ids;
    if (!key.place.serial.empty()) line += "  serial " + key.place.serial;
    if (!key.place.bus.empty()) line += "  bus " + key.place.bus;
    SayShown(stdout, line);
  }
  for (const UnopenedKey& node : unopened)
    SayShown(stdout, node.path + "  3689:8762  " + UnopenedReason(node));
  return kExitStored;
}

std::string Printable(const std::uint8_t* bytes, std::size_t length) {
  std::string out;
  char escaped[8];
  for (std::size_t i = 0; i < length; ++i) {
    if (bytes[i] >= 0x20 && bytes[i] < 0x7F && bytes[i] != '\\') {
      out += static_cast<char>(bytes[i]);
    } else {
      std::snprintf(escaped, sizeof escaped, "\\x%02X", bytes[i]);
      out += escaped;
    }
  }
  return out;
}

int Show(const Options& options) {
  std::string error;
  if (!MachineStart(options, &error)) {
    SayShown(stderr, std::string(kProgramName) + ": " + error);
    return kExitFailed;
  }
  VirtualKeyView view;
  if (!MachineVirtualKey(&view, &error)) {
    SayShown(stderr, std::string(kProgramName) + ": " + error);
    return kExitFailed;
  }
  const std::uint8_t* m = view.memory.data();
  bool marker = std::memcmp(m + WEB_RECORD_MARKER_ADDRESS, WEB_RECORD_MARKER, 8) == 0;
  unsigned flag = m[WEB_RECORD_FLAG_ADDRESS];
  unsigned length = m[WEB_RECORD_LENGTH_ADDRESS];
  // The last address the string writer stores to is 494.
  unsigned shown = length <= static_cast<unsigned>(WEB_RECORD_URL_LIMIT) ? length : WEB_RECORD_URL_LIMIT;
  const std::string url_bytes(reinterpret_cast<const char*>(m + WEB_RECORD_URL_ADDRESS), shown);
  std::string dump_hex = HexBytes(m + 320, 176, "");
  std::string password =
      HexBytes(view.password, 4, "") + ":" + HexBytes(view.password + 4, 4, "");

  if (options.json) {
    Say(stdout, std::string("{") + JsonBytesMember("key_file", view.file) + ",\"type\":" +
                    std::to_string(view.type) + ",\"password\":" + JsonString(password) +
                    ",\"marker\":" + JsonString(Printable(m + 320, 8)) +
                    ",\"marker_ok\":" + (marker ? "true" : "false") +
                    ",\"flag\":" + std::to_string(flag) + ",\"length\":" +
                    std::to_string(length) + "," + JsonUrlMembers("url", url_bytes) +
                    ",\"memory_320_495\":" + JsonString(dump_hex) + "}");
    return kExitStored;
  }
  SayShown(stdout, "Virtual key " + view.file + " (type " + std::to_string(view.type) +
                  ", write password " + password + ")");
  Say(stdout, "marker  320..327  \"" + Printable(m + 320, 8) + "\"" +
                  (marker ? "" : "  (not \"Kelmor6A\": no web address record)"));
  Say(stdout, "flag    328       " + std::to_string(flag));
  Say(stdout, "length  329       " + std::to_string(length));
  Say(stdout, "URL     330..     " + UrlForTerminal(url_bytes) +
                  (shown < length ? "  (cut at 494: longer than the key holds)" : ""));
  Say(stdout, "");
  char line[128];
  for (unsigned address = 320; address < 496; address += 16) {
    std::snprintf(line, sizeof line, "%4u 0x%03X  ", address, address);
    std::string text = line + HexBytes(m + address, 16, " ") + "  |";
    for (unsigned i = 0; i < 16; ++i) {
      std::uint8_t c = m[address + i];
      text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    }
    Say(stdout, text + "|");
  }
  return kExitStored;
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
  if (!ParseOptions(argc, argv, kKeyOptionReader, &options, &error)) return UsageError(error);
  if (options.help) {
    const std::string usage = UsageText(kProgramName, kVirtualKey);
    Say(stdout, usage.substr(0, usage.size() - 1));
    return kExitStored;
  }
  if (options.version) {
    Say(stdout, std::string(kProgramName) + " " + KEYURL_VERSION);
    return kExitStored;
  }
  if (options.command == "set") return Set(options);
  if (options.command == "list") return List(options);
  return Show(options);
}

#ifdef _WIN32
// keyurl.exe starts at wmain (-municode): its arguments as the system has
// them, in UTF-16, carried on as UTF-8. The ANSI argv of main would have
// turned every character the ANSI code page lacks into '?'.
extern "C" int wmain(int argc, wchar_t** wide) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) {
    const int length = static_cast<int>(std::wcslen(wide[i]));
    std::string text;
    if (length > 0) {
      const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], length, nullptr, 0, nullptr, nullptr);
      if (n > 0) {
        text.resize(static_cast<std::size_t>(n));
        WideCharToMultiByte(CP_UTF8, 0, wide[i], length, text.data(), n, nullptr, nullptr);
      }
    }
    arguments.push_back(text);
  }
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return Main(argc, pointers.data());
}
#else
int main(int argc, char** argv) {
  // Started with 0, 1 or 2 closed, the key's node or its lock would take
  // that number, and what the command writes there would go to them.
  if (!keyurl_posix::OpenStandardStreams()) return kExitFailed;
  return Main(argc, argv);
}
#endif

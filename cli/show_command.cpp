// keyurl-virtual show: the virtual key's web-address record and the memory
// it spans, from the key file.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/commands.h"
#include "cli/json.h"
#include "cli/output.h"
#include "cli/url_text.h"
#include "export/keyurl_internal.h"
#include "programs/common/hex_bytes.h"

namespace {

// Bytes 0x20..0x7E are kept except '\', which like every other byte becomes \xNN, so a literal
// backslash can never be mistaken for an escape: '\' shows as \x5C, a zero byte as \x00.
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

}  // namespace

int ShowCommand(const Options& options) {
  std::string error;
  if (!MachineStart(options, &error)) return Failed(options.json, error_code::kKeyFile, error);
  VirtualKeyView view;
  if (!MachineVirtualKey(&view, &error)) return Failed(options.json, error_code::kNoKeyFile, error);
  const std::uint8_t* m = view.memory.data();
  // The record counts as present only when every byte of the marker matches.
  bool marker = std::memcmp(m + WEB_RECORD_MARKER_ADDRESS, WEB_RECORD_MARKER, sizeof WEB_RECORD_MARKER) == 0;
  unsigned flag = m[WEB_RECORD_FLAG_ADDRESS];
  unsigned length = m[WEB_RECORD_LENGTH_ADDRESS];
  // The last address the string writer stores to is 494.
  unsigned shown = length <= static_cast<unsigned>(WEB_RECORD_URL_LIMIT) ? length : WEB_RECORD_URL_LIMIT;
  // Only the first shown bytes of the URL area are read, so a length byte that claims more than
  // the key holds never reads past the record.
  const std::string url_bytes(reinterpret_cast<const char*>(m + WEB_RECORD_URL_ADDRESS), shown);
  std::string dump_hex = HexBytes(m + WEB_RECORD_MARKER_ADDRESS, WEB_RECORD_SPAN, "");
  std::string password =
      HexBytes(view.password, 4, "") + ":" + HexBytes(view.password + 4, 4, "");

  // The JSON path also returns kExitStored when the marker is wrong; marker_ok carries that.
  if (options.json) {
    Say(stdout, std::string("{") + JsonBytesMember("key_file", view.file) + ",\"type\":" +
                    std::to_string(view.type) + ",\"password\":" + JsonString(password) +
                    ",\"marker\":" + JsonString(Printable(m + WEB_RECORD_MARKER_ADDRESS, sizeof WEB_RECORD_MARKER)) +
                    ",\"marker_ok\":" + (marker ? "true" : "false") +
                    ",\"flag\":" + std::to_string(flag) + ",\"length\":" +
                    std::to_string(length) + "," + JsonUrlMembers("url", url_bytes) +
                    ",\"memory_320_495\":" + JsonString(dump_hex) + "}");
    return kExitStored;
  }
  SayShown(stdout, "Virtual key " + view.file + " (type " + std::to_string(view.type) +
                  ", write password " + password + ")");
  Say(stdout, "marker  320..327  \"" + Printable(m + WEB_RECORD_MARKER_ADDRESS, sizeof WEB_RECORD_MARKER) + "\"" +
                  (marker ? "" : "  (not \"Kelmor6A\": no web address record)"));
  Say(stdout, "flag    328       " + std::to_string(flag));
  Say(stdout, "length  329       " + std::to_string(length));
  Say(stdout, "URL     330..     " + UrlForTerminal(url_bytes) +
                  (shown < length ? "  (cut at 494: longer than the key holds)" : ""));
  Say(stdout, "");
  char line[128];
  // Sixteen bytes a row from the marker's address, each row led by its address in decimal and in
  // hex.
  for (unsigned address = WEB_RECORD_MARKER_ADDRESS; address < static_cast<unsigned>(WEB_RECORD_END);
       address += 16) {
    std::snprintf(line, sizeof line, "%4u 0x%03X  ", address, address);
    std::string text = line + HexBytes(m + address, 16, " ") + "  |";
    for (unsigned i = 0; i < 16; ++i) {
      std::uint8_t c = m[address + i];
      // Unlike Printable, this column keeps '\' and shows every other non-printing byte as '.', so
      // each row stays sixteen characters wide.
      text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    }
    Say(stdout, text + "|");
  }
  return kExitStored;
}



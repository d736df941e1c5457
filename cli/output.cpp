// Lines on the terminal and JSON pieces, the same for every command.
#include "cli/output.h"

#include "cli/json.h"
#include "cli/machine.h"
#include "cli/options.h"
#include "cli/url_text.h"
#include "programs/common/hex_bytes.h"
#include "programs/common/terminal_safe.h"
#ifdef _WIN32
#include "text/console_windows.h"
#else
#include "text/terminal_text.h"
#endif

// On Windows the line goes through keyurl_text::Write, which turns UTF-8 into the console's text;
// elsewhere the bytes go out as they are.
void Say(std::FILE* stream, const std::string& text) {
#ifdef _WIN32
  keyurl_text::Write(stream, text + "\n");
#else
  std::fprintf(stream, "%s\n", text.c_str());
#endif
}

void SayPart(std::FILE* stream, const std::string& text) {
#ifdef _WIN32
  keyurl_text::Write(stream, text);
#else
  std::fputs(text.c_str(), stream);
#endif
  // Without a newline a line-buffered stream would hold the text back, so the flush makes the
  // rewritten status line show at once.
  std::fflush(stream);
}

void SayShown(std::FILE* stream, const std::string& text) { Say(stream, ShownText(text)); }

std::string ShownText(const std::string& text) {
#ifdef _WIN32
  return TerminalSafe(text, true);  // the console is given UTF-16 made from UTF-8
#else
  // The second argument says whether the terminal's character set takes UTF-8, which the Windows
  // console is always taken to do.
  return TerminalSafe(text, keyurl_text::TakesUtf8(keyurl_text::TerminalCharset()));
#endif
}

std::string MessageForTerminal(const std::string& cp936) {
#ifdef _WIN32
  return keyurl_text::Cp936ToUtf8(cp936);  // Write turns UTF-8 into the console's text
#else
  return keyurl_text::Cp936ToTerminal(cp936);
#endif
}

std::string MessageAsUtf8(const std::string& cp936) { return keyurl_text::Cp936ToUtf8(cp936); }

// One sentence and where to read more: the whole usage text would bury the
// sentence.
int UsageError(bool json, const std::string& error) {
  // With --json the error is the only thing printed, on standard output, so a script reads one
  // object; the help hint goes with the plain sentence only.
  if (json) {
    Say(stdout, JsonErrorObject(error_code::kUsage, error));
  } else {
    SayShown(stderr, std::string(kProgramName) + ": " + error);
    Say(stderr, TryHelp(kProgramName));
  }
  return kExitUsage;
}

int Failed(bool json, const char* code, const std::string& error) {
  if (json) {
    Say(stdout, JsonErrorObject(code, error));
  } else {
    // Unlike UsageError, no help hint follows: the usage was right.
    SayShown(stderr, std::string(kProgramName) + ": " + error);
  }
  return kExitFailed;
}

std::string JsonObject(const std::string& members) {
  std::string json = "{";
  json += members;
  json += '}';
  return json;
}

std::string JsonErrorObject(const char* code, const std::string& error) {
  return JsonObject(JsonErrorMembers(code, error));
}

std::string JsonErrorMembers(const char* code, const std::string& error) {
  return "\"error\":" + JsonString(code) + ",\"error_message\":" + JsonString(error);
}

std::string ShellWord(const std::string& text) {
  // Only characters that a POSIX shell treats as plain are let through unquoted; an empty text is
  // not plain, so it becomes '' and still stays one word.
  const bool plain = !text.empty() && text.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789/._-+:,=@%") == std::string::npos;
  if (plain) return text;
  std::string quoted = "'";
  // Inside single quotes nothing can be escaped, so each quote closes the quoting, adds an escaped
  // quote and opens it again: "it's" becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string JsonArray(const std::vector<std::string>& items) {
  std::string out = "[";
  // The items must already be JSON; they are joined with commas as they stand, which is why
  // JsonStrings quotes each one first.
  for (std::size_t i = 0; i < items.size(); ++i) out += (i > 0 ? "," : "") + items[i];
  return out + "]";
}

std::string JsonStrings(const std::vector<std::string>& items) {
  std::vector<std::string> quoted;
  for (const std::string& item : items) quoted.push_back(JsonString(item));
  return JsonArray(quoted);
}

std::string JsonUrlMembers(const std::string& name, const std::string& bytes) {
  // For name "url" and bytes "ab" this gives "url":"ab","url_hex":"6162", the hex having no
  // separator between bytes.
  return "\"" + name + "\":" + JsonString(UrlAsUtf8(bytes)) + ",\"" + name + "_hex\":\"" +
         HexBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "") + "\"";
}

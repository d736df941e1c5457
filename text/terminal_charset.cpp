// The terminal's character set, from the user's locale, and what it takes.
#include "text/terminal_charset.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>

namespace keyurl_text {
namespace {

// Upper case without '-' and '_': "utf-8", "UTF8" and "Utf_8" compare equal.
std::string CharsetKey(const std::string& charset) {
  std::string key;
  for (char c : charset) {
    if (c != '-' && c != '_') key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return key;
}

// The locale name setlocale(LC_CTYPE, "") would take: LC_ALL, LC_CTYPE or
// LANG, the first that is set and not empty.
std::string UserCtypeName() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "C";
}

// The set a locale's name itself gives (C and POSIX are ASCII; "ll_CC.UTF-8",
// "C.utf8" and the like are UTF-8); empty when the name does not say, and
// the locale must be loaded to know.
std::string CharsetOfName(const std::string& name) {
  if (name == "C" || name == "POSIX") return "ANSI_X3.4-1968";
  std::size_t dot = name.find('.');
  if (dot == std::string::npos) return "";
  std::size_t at = name.find('@', dot);
  std::string codeset = name.substr(dot + 1, at == std::string::npos ? at : at - dot - 1);
  return CharsetKey(codeset) == "UTF8" ? "UTF-8" : "";
}

}  // namespace

std::string TerminalCharset() {
  // Loading a locale costs a fresh process more than the rest of a key
  // write's own work; the usual names say their set outright. (A UTF-8 name
  // of a locale that is not installed gives UTF-8 too, and its terminal
  // takes UTF-8 as surely.)
  std::string named = CharsetOfName(UserCtypeName());
  if (!named.empty()) return named;
  locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (user == static_cast<locale_t>(0)) return nl_langinfo(CODESET);
  // Freed also when the copy finds no memory.
  struct UserLocale {
    locale_t locale;
    ~UserLocale() { freelocale(locale); }
  } owned{user};
  return nl_langinfo_l(CODESET, owned.locale);
}

// A locale whose set is plain ASCII (C, POSIX) shows nothing but '?' for
// Chinese; its terminal almost always takes UTF-8, so that is what it gets,
// as Python and systemd do.
bool TakesUtf8(const std::string& charset) {
  static const char* const kSets[] = {"UTF8", "ANSIX3.41968", "ASCII", "USASCII", "646", ""};
  std::string key = CharsetKey(charset);
  return std::any_of(std::begin(kSets), std::end(kSets), [&](const char* s) { return key == s; });
}

bool TakesCp936(const std::string& charset) {
  static const char* const kSets[] = {"GBK", "CP936", "GB18030", "GB2312", "EUCCN", "936"};
  std::string key = CharsetKey(charset);
  return std::any_of(std::begin(kSets), std::end(kSets), [&](const char* s) { return key == s; });
}

}  // namespace keyurl_text

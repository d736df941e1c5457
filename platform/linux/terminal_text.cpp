// Code page 936 text for the terminal, in the character set its locale names.
#include "platform/linux/terminal_text.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>

namespace keyurl_text {
namespace {

// The two-byte characters of the key library's three messages, code page 936
// to Unicode, sorted by code. With them the messages read right where iconv
// has no CP936 module (a static build, a minimal system without gconv).
struct Cp936Char {
  std::uint16_t code;
  char32_t unicode;
};
constexpr Cp936Char kMessageChars[] = {
    {0xA1A3, 0x3002},  // 。
    {0xA3AC, 0xFF0C},  // ，
    {0xB2BB, 0x4E0D},  // 不
    {0xB3C9, 0x6210},  // 成
    {0xB4ED, 0x9519},  // 错
    {0xB4F3, 0x5927},  // 大
    {0xB5C4, 0x7684},  // 的
    {0xB7FB, 0x7B26},  // 符
    {0xB8F6, 0x4E2A},  // 个
    {0xB9A6, 0x529F},  // 功
    {0xBCD3, 0x52A0},  // 加
    {0xBFC9, 0x53EF},  // 可
    {0xC2EB, 0x7801},  // 码
    {0xC3DC, 0x5BC6},  // 密
    {0xC4DC, 0x80FD},  // 能
    {0xC7EB, 0x8BF7},  // 请
    {0xC8B7, 0x786E},  // 确
    {0xC8EB, 0x5165},  // 入
    {0xC9E8, 0x8BBE},  // 设
    {0xCAC7, 0x662F},  // 是
    {0xCAE4, 0x8F93},  // 输
    {0xCBF8, 0x9501},  // 锁
    {0xCDF8, 0x7F51},  // 网
    {0xCEF3, 0x8BEF},  // 误
    {0xD0B4, 0x5199},  // 写
    {0xD0C2, 0x65B0},  // 新
    {0xD3DA, 0x4E8E},  // 于
    {0xD5FD, 0x6B63},  // 正
    {0xD6B7, 0x5740},  // 址
    {0xD6C3, 0x7F6E},  // 置
    {0xD6D8, 0x91CD},  // 重
    {0xD7D6, 0x5B57},  // 字
};

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Upper case without '-' and '_': "utf-8", "UTF8" and "Utf_8" compare equal.
std::string CharsetKey(const std::string& charset) {
  std::string key;
  for (char c : charset) {
    if (c != '-' && c != '_') key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return key;
}

}  // namespace

// A locale whose set is plain ASCII (C, POSIX) shows nothing but '?' for
// Chinese; its terminal almost always takes UTF-8, so that is what it gets,
// as Python and systemd do.
bool TakesUtf8(const std::string& charset) {
  static const char* const kSets[] = {"UTF8", "ANSIX3.41968", "ASCII", "USASCII", "646", ""};
  std::string key = CharsetKey(charset);
  return std::any_of(std::begin(kSets), std::end(kSets), [&](const char* s) { return key == s; });
}

namespace {

// Sets in which the messages' bytes are already the right characters.
bool TakesCp936(const std::string& charset) {
  static const char* const kSets[] = {"GBK", "CP936", "GB18030", "GB2312", "EUCCN", "936"};
  std::string key = CharsetKey(charset);
  return std::any_of(std::begin(kSets), std::end(kSets), [&](const char* s) { return key == s; });
}

}  // namespace

namespace {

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

bool ConvertText(const std::string& text, const char* from, const char* to, std::string* out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // Closed also when the text finds no memory.
  struct Converter {
    iconv_t cd;
    ~Converter() { iconv_close(cd); }
  } converter{cd};
  std::string input = text;
  std::string result;
  char* in = input.data();
  std::size_t in_left = input.size();
  char chunk[256];
  bool ok = true;
  while (in_left > 0) {
    char* outp = chunk;
    std::size_t out_left = sizeof chunk;
    std::size_t converted = iconv(cd, &in, &in_left, &outp, &out_left);
    result.append(chunk, sizeof chunk - out_left);
    if (converted == static_cast<std::size_t>(-1) && errno != E2BIG) {
      ok = false;
      break;
    }
  }
  if (ok) {
    // Flush any shift state of the target set.
    char* outp = chunk;
    std::size_t out_left = sizeof chunk;
    iconv(cd, nullptr, nullptr, &outp, &out_left);
    result.append(chunk, sizeof chunk - out_left);
  }
  if (ok) *out = result;
  return ok;
}

bool DecodeMessageText(const std::string& text, std::string* utf8) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out += text[i];
      continue;
    }
    if (i + 1 == text.size()) return false;
    auto code = static_cast<std::uint16_t>(lead << 8 | static_cast<unsigned char>(text[++i]));
    auto found = std::lower_bound(std::begin(kMessageChars), std::end(kMessageChars), code,
                                  [](const Cp936Char& c, std::uint16_t v) { return c.code < v; });
    if (found == std::end(kMessageChars) || found->code != code) return false;
    AppendUtf8(found->unicode, &out);
  }
  *utf8 = out;
  return true;
}

std::string Cp936ToUtf8(const std::string& text) {
  std::string out;
  if (DecodeMessageText(text, &out)) return out;
  return ConvertText(text, "CP936", "UTF-8", &out) ? out : text;
}

std::string Cp936ToTerminal(const std::string& text) {
  std::string charset = TerminalCharset();
  if (TakesUtf8(charset)) return Cp936ToUtf8(text);
  if (TakesCp936(charset)) return text;
  std::string out;
  if (ConvertText(text, "CP936", (charset + "//TRANSLIT").c_str(), &out)) return out;
  std::string utf8 = Cp936ToUtf8(text);
  if (ConvertText(utf8, "UTF-8", (charset + "//TRANSLIT").c_str(), &out)) return out;
  return utf8;
}

}  // namespace keyurl_text

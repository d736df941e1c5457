// The table of the key library's messages' characters, and their decoding
// to UTF-8.
#include "text/message_chars.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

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

}  // namespace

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

}  // namespace keyurl_text

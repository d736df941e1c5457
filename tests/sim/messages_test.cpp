// The messages SetWebAddr gives the host: their texts in code page 936 and
// their length against the host's buffer.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>

#include "export/messages.h"

namespace {

// Decodes code page 936 bytes to UTF-8 with the C library's converter.
std::string FromGbk(const char* bytes) {
  // iconv_open returns (iconv_t)-1 when CP936 is unavailable; the marker string then fails the
  // comparison with a readable value instead of calling iconv on a bad descriptor.
  iconv_t cd = iconv_open("UTF-8", "CP936");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "<no CP936 converter>";
  std::string in(bytes);
  char out[256] = {};
  char* inp = in.data();
  char* outp = out;
  // One byte of out is held back so the buffer stays zero-terminated, though the result is built
  // from outp - out.
  std::size_t inleft = in.size(), outleft = sizeof out - 1;
  const std::size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
  iconv_close(cd);
  // Leftover input also fails the decode, so a truncated two-byte character cannot pass as a
  // shorter text.
  if (r == static_cast<std::size_t>(-1) || inleft != 0) return "<invalid CP936>";
  return std::string(out, static_cast<std::size_t>(outp - out));
}

struct MessageCase {
  const char* name;
  const char* bytes;
  std::size_t size_with_terminator;
  const char* text;
};

TEST(Messages, AreTheirTextsInCodePage936) {
  const MessageCase cases[] = {
      {"success", kSuccessMessage, sizeof kSuccessMessage, "设置成功。"},
      {"length", kLengthMessage, sizeof kLengthMessage, "输入的网址不能大于255个字符，请重新输入。"},
      {"write failure", kWriteFailureMessage, sizeof kWriteFailureMessage,
       "写入加密锁错误，可能是写密码不正确。"},
  };
  // Each character of these texts takes two bytes in code page 936: the five-character success
  // text is 10 bytes plus the terminator, 11.
  const std::size_t expected_sizes[] = {11, 42, 37};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(FromGbk(c.bytes), c.text) << c.name;
    EXPECT_EQ(std::strlen(c.bytes) + 1, expected_sizes[i]) << c.name << ": bytes with terminator";
    EXPECT_EQ(c.size_with_terminator, expected_sizes[i]) << c.name;
  }
}

TEST(Messages, FitTheHostsFortyTwoByteBuffer) {
  // The +1 counts the terminator, which must fit in the host's buffer along with the text.
  EXPECT_LE(std::strlen(kLengthMessage) + 1, 42u);
  EXPECT_LE(std::strlen(kWriteFailureMessage) + 1, 42u);
  EXPECT_LE(std::strlen(kSuccessMessage) + 1, 42u);
}

}  // namespace

// keyurl.exe writing to a console. A console shows bytes in its output code
// page, which on most systems is not 936, so the command must hand it the
// messages as characters. The test makes a console of its own (under Xvfb,
// where Wine's console has a window), sets the console's code page, runs
// keyurl.exe on it and reads back what the console holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/wine/command_support.h"
#include "tests/wine/wine_support.h"

namespace {

const std::string kKeyed = ProgramDirectory() + "keyurl.exe";
const std::string kPlain = ProgramDirectory() + "..\\plain\\keyurl.exe";

HANDLE Screen() {
  return CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

class Console : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    FreeConsole();
    ASSERT_TRUE(AllocConsole());
  }

  void SetUp() override {
    screen_ = Screen();
    ASSERT_NE(screen_, INVALID_HANDLE_VALUE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    ASSERT_TRUE(GetConsoleScreenBufferInfo(screen_, &info));
    size_ = info.dwSize;
    DWORD written;
    FillConsoleOutputCharacterW(screen_, L' ', static_cast<DWORD>(size_.X) * size_.Y, COORD{0, 0},
                                &written);
    SetConsoleCursorPosition(screen_, COORD{0, 0});
  }

  void TearDown() override { CloseHandle(screen_); }

  // Every row of the screen buffer, trailing blanks removed.
  std::vector<std::wstring> Rows() {
    std::vector<std::wstring> rows;
    std::wstring row(static_cast<std::size_t>(size_.X), L' ');
    for (SHORT y = 0; y < size_.Y; ++y) {
      DWORD read = 0;
      ReadConsoleOutputCharacterW(screen_, row.data(), static_cast<DWORD>(size_.X), COORD{0, y},
                                  &read);
      std::wstring text = row.substr(0, read);
      text.erase(text.find_last_not_of(L' ') + 1);
      rows.push_back(text);
    }
    return rows;
  }

  bool Shows(const std::wstring& text) {
    for (const std::wstring& row : Rows())
      if (row.find(text) != std::wstring::npos) return true;
    return false;
  }

  HANDLE screen_ = INVALID_HANDLE_VALUE;
  COORD size_{};
};

// The run does not depend on the process's ANSI code page being 936: the
// tests run with another.
TEST_F(Console, ProcessCodePageIsNot936) { EXPECT_NE(GetACP(), 936u); }

// Without the conversion, UTF-8 bytes shown in code page 437 are not the
// message: the screen check tells the two apart.
TEST_F(Console, BytesWrittenAsTheyAreAreNotTheMessage) {
  ASSERT_TRUE(SetConsoleOutputCP(437));
  const std::string utf8 = "设置成功。\n";
  DWORD written;
  WriteFile(screen_, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
  EXPECT_FALSE(Shows(kSuccessText));
}

struct ConsoleCase {
  const char* name;
  UINT code_page;
};

void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.name; }

class ConsoleCodePage : public Console, public testing::WithParamInterface<ConsoleCase> {};

TEST_P(ConsoleCodePage, ShowsTheMessagesAndKeepsTheCodePage) {
  const UINT code_page = GetParam().code_page;
  ASSERT_TRUE(SetConsoleOutputCP(code_page));

  CommandRun stored = RunCommand(kKeyed, {"set", "http://a.b/"}, {"KEYURL_TEST_KEY=845e:0001"},
                                 Output::kConsole);
  EXPECT_EQ(stored.status, 0u);
  EXPECT_TRUE(Shows(kSuccessText));
  EXPECT_TRUE(Shows(L"Key: \\\\?\\hid#vid_845e&pid_0001"));

  CommandRun json = RunCommand(kKeyed, {"--json", "set", "http://a.b/"},
                               {"KEYURL_TEST_KEY=845e:0001"}, Output::kConsole);
  EXPECT_EQ(json.status, 0u);
  std::wstring json_message = L"{\"stored\":true,\"message\":\"";
  json_message.append(kSuccessText);
  EXPECT_TRUE(Shows(json_message));

  // Standard error is the console too: the failure message, then the
  // sentence, and no box.
  CommandRun failed = RunCommand(kPlain, {"set", "http://a.b/"}, {}, Output::kConsole);
  EXPECT_EQ(failed.status, 1u);
  EXPECT_TRUE(Shows(kWriteFailureText));
  EXPECT_TRUE(Shows(L"keyurl: the web address was not stored. No key was found:"));

  CommandRun too_long = RunCommand(kKeyed, {"set", std::string(256, 'u')},
                                   {"KEYURL_TEST_KEY=845e:0001"}, Output::kConsole);
  EXPECT_EQ(too_long.status, 1u);
  EXPECT_TRUE(Shows(kLengthText));

  // The user's console keeps the code page it had.
  EXPECT_EQ(GetConsoleOutputCP(), code_page);
}

INSTANTIATE_TEST_SUITE_P(CodePages, ConsoleCodePage,
                         testing::Values(ConsoleCase{"us_437", 437}, ConsoleCase{"western_1252", 1252},
                                         ConsoleCase{"chinese_936", 936},
                                         ConsoleCase{"utf8_65001", 65001}),
                         [](const testing::TestParamInfo<ConsoleCase>& info) {
                           return info.param.name;
                         });

}  // namespace

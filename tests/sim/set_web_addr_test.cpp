// SetWebAddr on the simulated machine: the record it stores on each kind of
// key, the path it finds and keeps, and what a host's mistakes do.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "export/keyurl_internal.h"
#include "export/messages.h"
#include "keyurl.h"
#include "tests/support/key_fixture.h"

namespace {

using Words = std::vector<std::string>;

const std::string kUrl20 = "https://example.com/";  // 20 bytes

std::string Message(const char* buffer) { return std::string(buffer); }

class SetWebAddrTest : public KeyTest {
 protected:
  int Set(const std::string& url) { return SetWebAddr(url.c_str(), path, message); }
  void ExpectRecord(const std::string& url) {
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key.memory + 320), 8), "Kelmor6A");
    EXPECT_EQ(key.memory[328], 1);
    EXPECT_EQ(key.memory[329], url.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key.memory + 330), url.size()), url);
  }
  void ExpectFailureBox(const char* text) {
    const auto boxes = sim::Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(boxes[0].text, text);
    EXPECT_EQ(boxes[0].caption, text);
    EXPECT_EQ(boxes[0].flags, MB_OK | MB_ICONERROR);
  }
  char message[64];
};

TEST_F(SetWebAddrTest, StoresTheRecordOnABlockKey) {
  std::memset(message, 0x55, sizeof message);
  ASSERT_EQ(Set(kUrl20), 1);
  EXPECT_EQ(SentCommands(),
            (Words{"B320+8", "B328+1", "B329+1", "T", "B330+8", "B338+8", "B346+4"}));
  ExpectRecord(kUrl20);
  EXPECT_EQ(0, std::memcmp(message, kSuccessMessage, sizeof kSuccessMessage))
      << "the success message with its terminator";
  EXPECT_TRUE(sim::Boxes().empty());
}

TEST_F(SetWebAddrTest, StoresTheUrlByteByByteOnATypeThreeKey) {
  key.type = 3;
  ASSERT_EQ(Set(kUrl20), 1);
  Words expected{"B320+8", "B328+1", "B329+1", "T"};
  for (int a = 330; a < 350; ++a) expected.push_back(Word("W", a));
  EXPECT_EQ(SentCommands(), expected);
  ExpectRecord(kUrl20);
  EXPECT_EQ(Message(message), Message(kSuccessMessage));
}

TEST_F(SetWebAddrTest, EmptyUrlStoresALengthOfZero) {
  key.memory[329] = 77;
  ASSERT_EQ(Set(""), 1);
  EXPECT_EQ(SentCommands(), (Words{"B320+8", "B328+1", "B329+1", "T"}));
  ExpectRecord("");
}

TEST_F(SetWebAddrTest, UrlLengthsAtTheLimits) {
  struct Case {
    int length;
    int result;
    const char* message;
  };
  const Case cases[] = {
      {165, 1, kSuccessMessage},
      {166, 0, kWriteFailureMessage},
      {255, 0, kWriteFailureMessage},
      {256, 0, kLengthMessage},
      {1000, 0, kLengthMessage},
  };
  for (const auto& c : cases) {
    SetUp();
    std::memset(key.memory, 0xEE, sizeof key.memory);
    const std::string url(static_cast<std::size_t>(c.length), 'u');
    EXPECT_EQ(Set(url), c.result) << c.length;
    EXPECT_EQ(Message(message), Message(c.message)) << c.length;
    if (c.result == 1) {
      ExpectRecord(url);
      EXPECT_EQ(key.memory[494], 'u') << "the last byte of a 165-byte URL";
      EXPECT_EQ(key.memory[495], 0xEE);
      EXPECT_TRUE(sim::Boxes().empty());
    } else {
      // A URL that cannot be stored whole leaves the key as it was: no
      // marker, flag or length of a record that was never written.
      for (int a = 320; a < 496; ++a) ASSERT_EQ(key.memory[a], 0xEE) << c.length << " at " << a;
      EXPECT_TRUE(SentReports().empty()) << c.length;
      ExpectFailureBox(c.message);
    }
    // The next SetUp clears the machine, so check this round's objects now.
    ExpectNothingOpen();
    ExpectLockBalanced();
  }
}

TEST_F(SetWebAddrTest, UrlIsCountedInBytes) {
  // Twelve GBK characters of two bytes each, then ASCII.
  std::string url;
  for (int i = 0; i < 12; ++i) url += "\xcd\xf8";
  url += "/x";
  ASSERT_EQ(Set(url), 1);
  EXPECT_EQ(key.memory[329], 26);
  ExpectRecord(url);
}

TEST_F(SetWebAddrTest, RefusedPasswordStopsAtTheMarker) {
  KeyModelSetPassword(&key, 0xDEADBEEF, 0x01234567);
  EXPECT_EQ(Set(kUrl20), 0);
  EXPECT_EQ(SentCommands(), (Words{"B320+8"}));
  EXPECT_EQ(0, std::memcmp(message, kWriteFailureMessage, sizeof kWriteFailureMessage));
  ExpectFailureBox(kWriteFailureMessage);
  // The box comes after the key is closed and the lock released.
  const auto names = CallNames();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "MessageBoxA");
}

TEST_F(SetWebAddrTest, FailureAtEachStepEndsTheCall) {
  // Which report is lost decides how far the record got.
  struct Case {
    int failing_report;
    Words sent;
  };
  const Case cases[] = {
      {0, {"B320+8"}},
      {1, {"B320+8", "B328+1"}},
      {2, {"B320+8", "B328+1", "B329+1"}},
      // The type query's loss is not judged; the URL still goes as blocks.
      {3, {"B320+8", "B328+1", "B329+1", "T", "B330+8", "B338+8", "B346+4"}},
      {5, {"B320+8", "B328+1", "B329+1", "T", "B330+8", "B338+8"}},
  };
  for (const auto& c : cases) {
    SetUp();
    sim::Interface(kKeyPath)->failing_calls[sim::kOpSetFeature] = {c.failing_report};
    const int expected = c.failing_report == 3 ? 1 : 0;
    EXPECT_EQ(Set(kUrl20), expected) << "report " << c.failing_report;
    EXPECT_EQ(SentCommands(), c.sent) << "report " << c.failing_report;
    EXPECT_EQ(sim::Boxes().size(), expected == 1 ? 0u : 1u);
    ExpectNothingOpen();
    ExpectLockBalanced();
  }
}

TEST_F(SetWebAddrTest, EmptyPathIsFilledByTheFirstWriteAndReused) {
  path[0] = '\0';
  ASSERT_EQ(Set(kUrl20), 1);
  EXPECT_STREQ(path, kKeyPath);
  EXPECT_EQ(CallNames({"SetupDiGetClassDevsA"}).size(), 1u) << "later commands reuse the path";
  ExpectRecord(kUrl20);
}

TEST_F(SetWebAddrTest, EmptyPathWithNoKeyStaysEmpty) {
  sim::Reset();
  sim::HidInterface mouse;
  mouse.path = "\\\\?\\hid#vid_045e&pid_0040#mouse";
  mouse.vendor = 0x045e;
  mouse.product = 0x0040;
  sim::AddInterface(mouse);
  path[0] = '\0';
  EXPECT_EQ(Set(kUrl20), 0);
  EXPECT_STREQ(path, "");
  EXPECT_EQ(Message(message), Message(kWriteFailureMessage));
  ExpectFailureBox(kWriteFailureMessage);
  EXPECT_TRUE(SentReports().empty());
}

TEST_F(SetWebAddrTest, EmptyPathWithNoKeyInTheRegistryEitherStaysEmpty) {
  sim::Reset();
  sim::SetInterfaceSetUnobtainable(true);
  // Keys that were attached once and are gone now.
  for (int i = 0; i < 3; ++i)
    sim::AddRegistrySubkey("##?#HID#Vid_3689&Pid_8762#gone" + std::to_string(i));
  path[0] = '\0';
  EXPECT_EQ(Set(kUrl20), 0);
  EXPECT_STREQ(path, "") << "a path left behind would be used by every later call";
}

// Host programs make mistakes; none of them may crash the host or reach the key.
TEST_F(SetWebAddrTest, NullArgumentsFailWithoutTouchingTheKey) {
  struct Case {
    bool url, path, message;
  };
  const Case cases[] = {{false, true, true}, {true, false, true}, {true, true, false},
                        {false, false, false}};
  for (const auto& c : cases) {
    SetUp();
    std::memset(message, 0, sizeof message);
    EXPECT_EQ(SetWebAddr(c.url ? kUrl20.c_str() : nullptr, c.path ? path : nullptr,
                         c.message ? message : nullptr),
              0);
    if (c.message) {
      EXPECT_EQ(Message(message), Message(kWriteFailureMessage));
    }
    EXPECT_TRUE(CallNames({"CreateSemaphoreA", "CreateFileA", "SetupDiGetClassDevsA"}).empty());
    ExpectFailureBox(kWriteFailureMessage);
  }
}

}  // namespace

namespace {

// The programs' way in: every report that crossed reaches the trace hook,
// as the device was given and returned it, and the failure's message
// reaches the failed hook instead of the error box. SetWebAddr itself sends
// the same reports.
struct Hooked {
  std::vector<std::pair<bool, std::vector<std::uint8_t>>> reports;
  std::vector<std::string> failures;
};

void TraceInto(bool sent, const unsigned char* report, std::size_t length, void* context) {
  static_cast<Hooked*>(context)->reports.push_back({sent, {report, report + length}});
}

void FailureInto(const char* message, void* context) {
  static_cast<Hooked*>(context)->failures.push_back(message);
}

TEST_F(SetWebAddrTest, HooksSeeEveryReportAndTakeTheFailureInPlaceOfTheBox) {
  Hooked hooked;
  KeyurlHooks hooks;
  hooks.trace = TraceInto;
  hooks.failed = FailureInto;
  hooks.context = &hooked;
  ASSERT_EQ(StoreWebAddress(kUrl20.c_str(), path, message, hooks), 1);
  const auto sent = SentReports();
  std::vector<std::vector<std::uint8_t>> traced_requests, answers;
  for (const auto& [was_sent, report] : hooked.reports)
    (was_sent ? traced_requests : answers).push_back(report);
  EXPECT_EQ(traced_requests, sent);
  ASSERT_EQ(answers.size(), sent.size()) << "each request's answer";
  for (const auto& answer : answers) EXPECT_EQ(answer.size(), sent.front().size());
  // Request, then its answer, in turn.
  for (std::size_t i = 0; i < hooked.reports.size(); ++i) EXPECT_EQ(hooked.reports[i].first, i % 2 == 0);
  EXPECT_TRUE(hooked.failures.empty());

  // Refused: the message to the hook, no box; and no trace once the hold is over.
  KeyModelSetPassword(&key, 0x01234567, 0x89ABCDEF);
  hooked = Hooked{};
  sim::Reset();
  sim::AddKey(kKeyPath, &key);
  EXPECT_EQ(StoreWebAddress(kUrl20.c_str(), path, message, hooks), 0);
  EXPECT_EQ(hooked.failures, std::vector<std::string>{kWriteFailureMessage});
  EXPECT_TRUE(sim::Boxes().empty());
  EXPECT_EQ(hooked.reports.size(), 2u) << "the marker block and its refusal";
  hooked = Hooked{};
  EXPECT_EQ(SetWebAddr(kUrl20.c_str(), path, message), 0);
  ExpectFailureBox(kWriteFailureMessage);
  EXPECT_TRUE(hooked.reports.empty()) << "the hooks were for one call only";
  EXPECT_EQ(StoreWebAddress(std::string(256, 'h').c_str(), path, message, hooks), 0);
  EXPECT_EQ(hooked.failures, std::vector<std::string>{kLengthMessage});
}

}  // namespace

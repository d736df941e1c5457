#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "key_fixture.h"
#include "keyurl.h"

namespace {

using namespace std::chrono_literals;

// Another program holding "ex_sim" (here: another thread, with its own handle)
// keeps SetWebAddr from talking to the key until it lets go.
TEST_F(KeyTest, SetWebAddrWaitsForAnotherHolderOfTheLock) {
  HANDLE other = CreateSemaphoreA(nullptr, 1, 1, "ex_sim");
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0);

  char message[64] = {};
  auto call = std::async(std::launch::async,
                         [&] { return SetWebAddr("https://example.com/", path, message); });
  EXPECT_EQ(call.wait_for(300ms), std::future_status::timeout) << "did not wait for the lock";
  EXPECT_TRUE(SentReports().empty()) << "talked to the key while another held the lock";

  ASSERT_TRUE(ReleaseSemaphore(other, 1, nullptr));
  ASSERT_EQ(call.wait_for(10s), std::future_status::ready) << "never completed after the release";
  EXPECT_EQ(call.get(), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key.memory + 320), 8), "Kelmor6A");
  CloseHandle(other);
  // The fixture's balance check counts this test's own take and release too.
}

// Two hosts writing at once: every request still goes out under the lock, and
// each call's writes come out whole.
TEST_F(KeyTest, ConcurrentCallsAreSerialised) {
  char path2[260];
  std::strcpy(path2, path);
  char m1[64], m2[64];
  auto a = std::async(std::launch::async, [&] { return SetWebAddr("https://a.example/", path, m1); });
  auto b = std::async(std::launch::async, [&] { return SetWebAddr("https://b.example/", path2, m2); });
  ASSERT_EQ(a.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(a.get(), 1);
  EXPECT_EQ(b.get(), 1);
  for (const auto& call : sim::Calls())
    if (call.fn == "HidD_SetFeature") {
      EXPECT_EQ(call.num[1], 1u) << "request sent without the lock";
    }
  const std::string url(reinterpret_cast<char*>(key.memory + 330), 18);
  EXPECT_TRUE(url == "https://a.example/" || url == "https://b.example/") << url;
}

}  // namespace

// The key lock "ex_sim" between SetWebAddr and other holders: another
// program that holds it, and calls of this one at the same time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "keyurl.h"
#include "tests/support/key_fixture.h"

namespace {

using namespace std::chrono_literals;

// SetWebAddr against other holders of the key lock "ex_sim": another
// program, and other calls of this one.
class LockBetweenCallers : public KeyTest {};

// Another program holding "ex_sim" (here: another thread, with its own handle)
// keeps SetWebAddr from talking to the key until it lets go.
TEST_F(LockBetweenCallers, SetWebAddrWaitsForAnotherHolderOfTheLock) {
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
TEST_F(LockBetweenCallers, ConcurrentCallsAreSerialised) {
  char path2[260];
  std::strcpy(path2, path);
  char m1[64], m2[64];
  auto a = std::async(std::launch::async, [&] { return SetWebAddr("https://a.example/", path, m1); });
  auto b = std::async(std::launch::async, [&] { return SetWebAddr("https://b.example/", path2, m2); });
  ASSERT_EQ(a.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(a.get(), 1);
  EXPECT_EQ(b.get(), 1);
  ExpectEveryRequestUnderLock();
  const std::string url(reinterpret_cast<char*>(key.memory + 330), 18);
  EXPECT_TRUE(url == "https://a.example/" || url == "https://b.example/") << url;
}

}  // namespace

namespace {

bool WaitForWaiters(int waiters) {
  for (int i = 0; i < 1000 && sim::SemaphoreWaiters("ex_sim") < waiters; ++i)
    std::this_thread::sleep_for(5ms);
  return sim::SemaphoreWaiters("ex_sim") == waiters;
}

// Two calls queued for the lock in a known order, each released in turn to
// the other: a call that let go of the lock between the pieces of its record
// would let the other's marker, length or URL in between.
TEST_F(LockBetweenCallers, TwoCallsNeverInterleaveTheirRecords) {
  struct Case {
    std::int32_t type;
    std::vector<std::string> first, second;  // each call's commands alone
  };
  const std::vector<std::string> head = {"B320+8", "B328+1", "B329+1", "T"};
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  const Case cases[] = {
      {0, with({"B330+8", "B338+8", "B346+4"}), with({"B330+8", "B338+1"})},
      {3, with({"W330", "W331", "W332"}), with({"W330", "W331"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("key type " + std::to_string(c.type));
    sim::Reset();
    key = KeyModel{};
    key.type = c.type;
    sim::AddKey(kKeyPath, &key);
    const std::string first_url = c.type == 3 ? "abc" : "https://example.com/";
    const std::string second_url = c.type == 3 ? "xy" : "http://b/";

    HANDLE other = CreateSemaphoreA(nullptr, 1, 1, "ex_sim");
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0);
    char path1[260], path2[260], m1[64], m2[64];
    std::strcpy(path1, kKeyPath);
    std::strcpy(path2, kKeyPath);
    auto first = std::async(std::launch::async,
                            [&] { return SetWebAddr(first_url.c_str(), path1, m1); });
    ASSERT_TRUE(WaitForWaiters(1));
    auto second = std::async(std::launch::async,
                             [&] { return SetWebAddr(second_url.c_str(), path2, m2); });
    ASSERT_TRUE(WaitForWaiters(2));
    ASSERT_TRUE(ReleaseSemaphore(other, 1, nullptr));
    ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(first.get(), 1);
    EXPECT_EQ(second.get(), 1);
    CloseHandle(other);

    std::vector<std::string> expected = c.first;
    expected.insert(expected.end(), c.second.begin(), c.second.end());
    EXPECT_EQ(SentCommands(), expected);
    EXPECT_EQ(key.memory[329], second_url.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key.memory + 330), second_url.size()),
              second_url);
    ExpectNothingOpen();
    ExpectLockBalanced();
  }
}

}  // namespace

// The simulated machine's faults on request (by position, by call, scripted
// answers, waits that would block), and the writers' release of the key lock
// when a release fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "export/messages.h"
#include "key/commands.h"
#include "key/device_record.h"
#include "key/discovery.h"
#include "key/key_codes.h"
#include "keyurl.h"
#include "tests/support/key_fixture.h"
#include "writer/writers.h"

namespace {


// The faults the simulated machine makes on request, which the sweep and the
// other tests rely on.
class SimulatedFaults : public KeyTest {};

TEST_F(SimulatedFaults, TheKthPlatformCallFailsWithItsDocumentedValueAndCode) {
  // One block write: CreateSemaphoreA, WaitForSingleObject, CreateFileA, ...
  const unsigned char byte = 7;
  sim::FailFaultPoint(3);
  EXPECT_EQ(WriteKeyMemory(&byte, 328, 1, kPw, kPw, path), KEY_ERR_NO_KEY);
  EXPECT_EQ(sim::FailedFaultPoint(), "CreateFileA");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  const auto calls = sim::Calls();
  int injected = 0;
  for (const auto& call : calls) injected += call.injected ? 1 : 0;
  EXPECT_EQ(injected, 1);
  EXPECT_EQ(key.requests, 0u);
}

TEST_F(SimulatedFaults, CountingAloneChangesNothing) {
  const unsigned char byte = 7;
  sim::FailFaultPoint(0);
  EXPECT_EQ(WriteKeyMemory(&byte, 328, 1, kPw, kPw, path), KEY_SUCCESS);
  // Lock: create, wait, release, close; device: open, preparsed, attributes,
  // caps, set, get, close, free.
  EXPECT_EQ(sim::FaultPoints(), 12);
  EXPECT_EQ(sim::FailedFaultPoint(), "");
  EXPECT_EQ(key.memory[328], 7);
}

TEST_F(SimulatedFaults, AnInjectedErrorCodeReplacesTheFunctionsOwn) {
  sim::FailNthCall("CreateFileA", 1, ERROR_ACCESS_DENIED);
  KeyDeviceRecord record;
  EXPECT_FALSE(OpenDeviceRecord(path, false, false, false, false, true, &record));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(SimulatedFaults, ReleaseCallsMadeToFailStillRelease) {
  KeyDeviceRecord record;
  ASSERT_TRUE(OpenDeviceRecord(path, false, false, false, false, true, &record));
  sim::FailNthCall("CloseHandle", 1);
  EXPECT_FALSE(CloseHandle(record.handle));
  sim::FailNthCall("HidD_FreePreparsedData", 1);
  EXPECT_FALSE(HidD_FreePreparsedData(record.preparsed));
  std::free(record.path);
  std::free(record.feature);
  EXPECT_EQ(sim::Live().handles, 0);
  EXPECT_EQ(sim::Live().preparsed, 0);
}

TEST_F(SimulatedFaults, RegistryCallsReturnTheirErrorAndKeepTheThreadsCode) {
  sim::FailNthCall("RegOpenKeyExA", 1);
  HKEY opened = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, KEY_REGISTRY_LOCATION, 0, KEY_QUERY_VALUE, &opened),
            static_cast<LONG>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(opened, nullptr);
  EXPECT_EQ(sim::Live().registry_keys, 0);
}

TEST_F(SimulatedFaults, AFailedWaitTakesNothingAndAFailedReleaseLeavesTheCount) {
  HANDLE lock = CreateSemaphoreA(nullptr, 1, 1, "ex_sim");
  sim::FailNthCall("WaitForSingleObject", 1);
  EXPECT_EQ(WaitForSingleObject(lock, INFINITE), WAIT_FAILED);
  EXPECT_EQ(sim::SemaphoreCount("ex_sim"), 1);
  ASSERT_EQ(WaitForSingleObject(lock, INFINITE), WAIT_OBJECT_0);
  sim::FailNthCall("ReleaseSemaphore", 1);
  EXPECT_FALSE(ReleaseSemaphore(lock, 1, nullptr));
  EXPECT_EQ(sim::SemaphoreCount("ex_sim"), 0);
  EXPECT_TRUE(ReleaseSemaphore(lock, 1, nullptr));
  CloseHandle(lock);
}

TEST_F(SimulatedFaults, AWaitThatWouldNeverEndIsReportedWhenAskedTo) {
  // Held here, so the next wait could only end when someone released it.
  HANDLE lock = CreateSemaphoreA(nullptr, 1, 1, "ex_sim");
  ASSERT_EQ(WaitForSingleObject(lock, 0), WAIT_OBJECT_0);
  sim::SetWaitsMustNotBlock(true);
  EXPECT_EQ(WaitForSingleObject(lock, INFINITE), WAIT_FAILED);
  EXPECT_EQ(sim::BlockedWaits(), 1);
  ReleaseSemaphore(lock, 1, nullptr);
  CloseHandle(lock);
}

TEST_F(SimulatedFaults, AFailedMessageBoxShowsNothing) {
  sim::FailNthCall("MessageBoxA", 1);
  EXPECT_EQ(MessageBoxA(nullptr, "x", "x", MB_OK), 0);
  EXPECT_TRUE(sim::Boxes().empty());
}

TEST_F(SimulatedFaults, ScriptedAnswersComeFirstAndInOrder) {
  sim::Interface(kKeyPath)->scripted_answers = {{5}, {1, 2, 3}};
  std::int32_t type = -1;
  EXPECT_EQ(QueryKeyType(&type, path), KEY_SUCCESS);
  EXPECT_EQ(type, 5);
  EXPECT_EQ(QueryKeyType(&type, path), KEY_SUCCESS);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(QueryKeyType(&type, path), KEY_SUCCESS);
  EXPECT_EQ(type, 0) << "then the key's own answer";
}

// A release of "ex_sim" that fails is tried once more: a lock left taken
// would keep the next writer of the same call, and every other program,
// waiting forever. A call releases the lock once, after its whole record.
class LockRelease : public KeyTest {};

TEST_F(LockRelease, AReleaseThatFailsOnceIsTriedAgain) {
  HANDLE other = CreateSemaphoreA(nullptr, 1, 1, "ex_sim");
  sim::SetWaitsMustNotBlock(true);
  sim::FailNthCall("ReleaseSemaphore", 1);
  char message[64];
  EXPECT_EQ(SetWebAddr("https://example.com/", path, message), 1);
  EXPECT_EQ(sim::FailedFaultPoint(), "ReleaseSemaphore");
  EXPECT_EQ(sim::BlockedWaits(), 0);
  EXPECT_EQ(sim::SemaphoreCount("ex_sim"), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key.memory + 330), 20), "https://example.com/");
  CloseHandle(other);
  // The retried release is one release call more than there were waits.
  sim::ClearCalls();
}

}  // namespace

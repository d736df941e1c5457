// SetWebAddr, unchanged, on a key under Wine. The test hid.dll beside this
// program presents one of Wine's own HID interfaces as the key and answers its
// feature reports from the key model; enumeration, opening, the semaphore and
// the box are Wine's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "keyurl.h"
#include "tests/wine/test_hid/test_hid_control.h"
#include "tests/wine/wine_support.h"

namespace {

constexpr std::uint16_t kWineMouse = 0x0001;
constexpr std::uint16_t kWineKeyboard = 0x0002;
constexpr std::uint8_t kUntouched = 0xEE;
const std::string kUrl20 = "http://example.com/a";

// One request as a short word: "T" type query, "B330+8" block write of 8
// bytes at 330, "W330" byte write at 330.
std::string Describe(const TestKeyReport& r) {
  char word[32];
  switch (r.bytes[1]) {
    case 0x05:
      return "T";
    case 0x13:
      std::snprintf(word, sizeof word, "B%d+%d", ((r.bytes[2] & 0x0E) << 7) | r.bytes[3],
                    r.bytes[4]);
      return word;
    case 0x11:
      std::snprintf(word, sizeof word, "W%d", (r.bytes[2] == 0x60 ? 256 : 0) + r.bytes[3]);
      return word;
    default:
      std::snprintf(word, sizeof word, "?%02x", r.bytes[1]);
      return word;
  }
}

std::vector<std::string> Requests() {
  std::vector<TestKeyReport> log(TEST_KEY_LOG_SIZE);
  const std::size_t n = TestKeyRequests(log.data(), log.size());
  std::vector<std::string> words;
  for (std::size_t i = 0; i < n && i < log.size(); ++i) words.push_back(Describe(log[i]));
  return words;
}

std::vector<TestKeyReport> Reports() {
  std::vector<TestKeyReport> log(TEST_KEY_LOG_SIZE);
  log.resize(TestKeyRequests(log.data(), log.size()));
  return log;
}

struct ModelSetup {
  std::uint8_t type;
  bool wrong_password;
};

void Prepare(KeyModel* model, void* context) {
  const auto* setup = static_cast<const ModelSetup*>(context);
  std::memset(model->memory, kUntouched, sizeof model->memory);
  model->type = setup->type;
  if (setup->wrong_password) KeyModelSetPassword(model, 0x11111111, 0x22222222);
}

std::vector<std::uint8_t> Memory(int from, int count) {
  struct Copy {
    int from;
    std::vector<std::uint8_t> bytes;
  } copy{from, std::vector<std::uint8_t>(static_cast<std::size_t>(count))};
  TestKeyWithModel(
      [](KeyModel* model, void* context) {
        auto* c = static_cast<Copy*>(context);
        std::memcpy(c->bytes.data(), model->memory + c->from, c->bytes.size());
      },
      &copy);
  return copy.bytes;
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<std::string> Seq(std::initializer_list<const char*> head, int byte_writes_from,
                             int byte_writes) {
  std::vector<std::string> words(head.begin(), head.end());
  for (int i = 0; i < byte_writes; ++i) {
    char word[16];
    std::snprintf(word, sizeof word, "W%d", byte_writes_from + i);
    words.push_back(word);
  }
  return words;
}

class WineKey : public ::testing::Test {
 protected:
  void Present(std::uint16_t product, ModelSetup setup = {0, false}) {
    TestKeyReset();
    TestKeyPresent(kWineHidVendor, product);
    TestKeyWithModel(Prepare, &setup);
    key_path_.clear();
    for (const auto& hid : ListHidInterfaces())
      if (hid.opened && hid.vendor == 0x3689 && hid.product == 0x8762) key_path_ = hid.path;
    ASSERT_FALSE(key_path_.empty()) << "Wine lists no HID device 845e:" << product;
  }

  void TearDown() override { TestKeyPresent(0, 0); }

  // The record as SetWebAddr leaves it, from the marker to one byte past the
  // URL.
  void ExpectRecord(const std::string& url) {
    std::vector<std::uint8_t> expected = Bytes("Kelmor6A");
    expected.push_back(1);
    expected.push_back(static_cast<std::uint8_t>(url.size()));
    for (char c : url) expected.push_back(static_cast<std::uint8_t>(c));
    expected.push_back(kUntouched);
    EXPECT_EQ(Memory(320, static_cast<int>(expected.size())), expected);
    EXPECT_EQ(Memory(319, 1), std::vector<std::uint8_t>{kUntouched});
  }

  std::string key_path_;
};

struct StoreCase {
  const char* name;
  std::uint8_t type;
  std::vector<std::string> requests;
};

class WineKeyStores : public WineKey, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(WineKeyStores, TwentyByteUrlWithSuccessMessage) {
  Present(kWineMouse, {GetParam().type, false});
  char path[260];
  std::strcpy(path, key_path_.c_str());
  char message[64];
  std::memset(message, 0x5A, sizeof message);

  EXPECT_EQ(SetWebAddr(kUrl20.c_str(), path, message), 1);
  const std::string success = Cp936(kSuccessText);
  ASSERT_EQ(success.size(), 11u);
  EXPECT_EQ(std::string(message, success.size()), success);
  EXPECT_EQ(std::string(path), key_path_);
  ExpectRecord(kUrl20);
  EXPECT_EQ(Requests(), GetParam().requests);
}

INSTANTIATE_TEST_SUITE_P(
    KeyTypes, WineKeyStores,
    ::testing::Values(
        StoreCase{"Type0", 0, {"B320+8", "B328+1", "B329+1", "T", "B330+8", "B338+8", "B346+4"}},
        StoreCase{"Type3", 3, Seq({"B320+8", "B328+1", "B329+1", "T"}, 330, 20)}),
    [](const auto& info) { return std::string(info.param.name); });

// What went over Wine's HID path is the key's protocol byte for byte: report
// ID 2, the password, the data, and zeros to the end of the report.
TEST_F(WineKey, MarkerRequestCarriesPasswordAndZeroPadding) {
  Present(kWineMouse);
  char path[260];
  std::strcpy(path, key_path_.c_str());
  char message[64];
  ASSERT_EQ(SetWebAddr(kUrl20.c_str(), path, message), 1);

  const auto reports = Reports();
  ASSERT_FALSE(reports.empty());
  std::vector<std::uint8_t> expected(TEST_KEY_FEATURE_LENGTH, 0);
  const std::uint8_t head[] = {2, 0x13, 0x02, 0x40, 8, 0x3A, 0x7C, 0x5E, 0x91,
                               0x3A, 0x7C, 0x5E, 0x91, 'K', 'e', 'l', 'm', 'o', 'r', '6', 'A'};
  std::memcpy(expected.data(), head, sizeof head);
  EXPECT_EQ(std::vector<std::uint8_t>(reports[0].bytes, reports[0].bytes + TEST_KEY_FEATURE_LENGTH),
            expected);
}

// The key refuses the password: the marker block is the only request, the
// call fails with the write failure message (and its box, which returns at
// once without a display), and nothing is stored.
TEST_F(WineKey, RefusedPasswordEndsAfterMarkerBlock) {
  Present(kWineMouse, {0, true});
  char path[260];
  std::strcpy(path, key_path_.c_str());
  char message[64];
  std::memset(message, 0x5A, sizeof message);

  EXPECT_EQ(SetWebAddr(kUrl20.c_str(), path, message), 0);
  const std::string failure = Cp936(kWriteFailureText);
  EXPECT_EQ(std::string(message, failure.size()), failure);
  EXPECT_EQ(Requests(), std::vector<std::string>{"B320+8"});
  EXPECT_EQ(Memory(320, 30), std::vector<std::uint8_t>(30, kUntouched));
}

TEST_F(WineKey, UrlOver255BytesGetsLengthMessage) {
  Present(kWineMouse);
  char path[260];
  std::strcpy(path, key_path_.c_str());
  char message[64];
  const std::string url(256, 'u');
  EXPECT_EQ(SetWebAddr(url.c_str(), path, message), 0);
  EXPECT_EQ(std::string(message), Cp936(kLengthText).c_str());
  EXPECT_EQ(Memory(329, 1), std::vector<std::uint8_t>{kUntouched});
}

// With an empty path the library finds the presented interface by
// enumerating Wine's HID devices, passes over the ones that are not the key,
// and leaves Wine's own device path in the buffer.
class WineKeyFound : public WineKey, public ::testing::WithParamInterface<std::uint16_t> {};

TEST_P(WineKeyFound, EmptyPathFilledWithWinesDevicePath) {
  Present(GetParam());
  char path[260] = "";
  char message[64];
  EXPECT_EQ(SetWebAddr(kUrl20.c_str(), path, message), 1);
  EXPECT_EQ(std::string(path), key_path_);
  char wine_ids[32];
  std::snprintf(wine_ids, sizeof wine_ids, "vid_845e&pid_%04x", GetParam());
  EXPECT_NE(Lower(path).find(wine_ids), std::string::npos) << path;
  ExpectRecord(kUrl20);
}

INSTANTIATE_TEST_SUITE_P(WineDevices, WineKeyFound, ::testing::Values(kWineMouse, kWineKeyboard),
                         [](const auto& info) {
                           return std::string(info.param == kWineMouse ? "Mouse" : "Keyboard");
                         });

// The key lock across processes: while another process holds "ex_sim",
// SetWebAddr sends nothing and does not return; once released it completes.
// Every wait is bounded, since a semaphore held by a killed process is never
// released.
struct Call {
  std::string url;
  char path[260];
  char message[64];
  int result = -1;
};

DWORD WINAPI RunSetWebAddr(LPVOID context) {
  auto* call = static_cast<Call*>(context);
  call->result = SetWebAddr(call->url.c_str(), call->path, call->message);
  return 0;
}

std::string Beside(const char* file) {
  char self[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string dir(self, n);
  return dir.substr(0, dir.find_last_of('\\') + 1) + file;
}

TEST_F(WineKey, WaitsWhileAnotherProcessHoldsTheLock) {
  Present(kWineMouse);
  const std::string id = std::to_string(GetCurrentProcessId());
  const std::string held_name = "keyurl-test-held-" + id;
  const std::string release_name = "keyurl-test-release-" + id;
  HANDLE held = CreateEventA(nullptr, TRUE, FALSE, held_name.c_str());
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, release_name.c_str());
  ASSERT_NE(held, nullptr);
  ASSERT_NE(release, nullptr);

  std::string command = "\"" + Beside("keyurl_lock_holder.exe") + "\" " + held_name + " " +
                        release_name;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION holder{};
  ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &holder))
      << command;
  const HANDLE holder_or_held[] = {held, holder.hProcess};
  ASSERT_EQ(WaitForMultipleObjects(2, holder_or_held, FALSE, 30000), WAIT_OBJECT_0)
      << "the holder did not take the lock";

  // Leaked on purpose if the call never returns: the thread may still use it.
  auto* call = new Call;
  call->url = kUrl20;
  std::strcpy(call->path, key_path_.c_str());
  HANDLE thread = CreateThread(nullptr, 0, RunSetWebAddr, call, 0, nullptr);
  ASSERT_NE(thread, nullptr);

  EXPECT_EQ(WaitForSingleObject(thread, 1500), static_cast<DWORD>(WAIT_TIMEOUT))
      << "SetWebAddr returned while the lock was held";
  EXPECT_TRUE(Requests().empty()) << "the key was used while the lock was held";

  SetEvent(release);
  const DWORD finished = WaitForSingleObject(thread, 30000);
  EXPECT_EQ(finished, WAIT_OBJECT_0) << "SetWebAddr did not complete after the release";
  DWORD holder_exit = 99;
  if (WaitForSingleObject(holder.hProcess, 10000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(holder.hProcess, &holder_exit);
  } else {
    TerminateProcess(holder.hProcess, 98);
  }
  EXPECT_EQ(holder_exit, 0u);
  if (finished == WAIT_OBJECT_0) {
    EXPECT_EQ(call->result, 1);
    ExpectRecord(kUrl20);
    delete call;
  }
  CloseHandle(thread);
  CloseHandle(holder.hThread);
  CloseHandle(holder.hProcess);
  CloseHandle(held);
  CloseHandle(release);
}

}  // namespace

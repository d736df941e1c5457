// The error box, as a user sees it: run under Xvfb, with code page 936 as the
// ANSI code page. A watcher thread finds the modal box while SetWebAddr waits
// in it, reads it through Wine's window API, and presses OK.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "keyurl.h"
#include "tests/wine/test_hid/test_hid_control.h"
#include "tests/wine/wine_support.h"

namespace {

// What the watcher read from the box. has_owner starts true, so ExpectErrorBox's ownerless check
// passes only if a box was actually read and found to have no owner.
struct BoxSeen {
  bool found = false;
  // SetWebAddr had not returned when the box was found, nor a moment later:
  // the box is modal on the caller's thread.
  bool call_waited = false;
  std::wstring caption;
  std::wstring text;
  bool has_owner = true;
  bool ok_button = false;
  bool cancel_button = false;
  int other_buttons = 0;
  HICON icon = nullptr;
};

// Shared by the test thread and the watcher thread. CallWatched writes stop and call_returned, and
// the watcher reads them, hence the atomics. Only the watcher writes seen, and CallWatched copies
// it after waiting for the thread.
struct Watch {
  std::atomic<bool> stop{false};
  std::atomic<bool> call_returned{false};
  DWORD deadline_ms = 20000;
  BoxSeen seen;
};

// Stores the first visible window of this process whose class is "#32770", the dialog class a
// message box uses, in the HWND that result points to. Returning FALSE then stops EnumWindows.
BOOL CALLBACK FindOwnDialog(HWND window, LPARAM result) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  wchar_t cls[64] = {};
  GetClassNameW(window, cls, 64);
  if (pid == GetCurrentProcessId() && IsWindowVisible(window) && std::wcscmp(cls, L"#32770") == 0) {
    *reinterpret_cast<HWND*>(result) = window;
    return FALSE;
  }
  return TRUE;
}

// Sorts each visible child of the box. Buttons are counted by control ID. A static control with
// the icon style gives up its icon handle. Any other static control with text sets seen->text, so
// the last such control wins.
BOOL CALLBACK ReadChild(HWND child, LPARAM context) {
  auto* seen = reinterpret_cast<BoxSeen*>(context);
  if (!IsWindowVisible(child)) return TRUE;
  wchar_t cls[64] = {};
  GetClassNameW(child, cls, 64);
  if (_wcsicmp(cls, L"Button") == 0) {
    const int id = GetDlgCtrlID(child);
    if (id == IDOK)
      seen->ok_button = true;
    else if (id == IDCANCEL)
      seen->cancel_button = true;
    else
      ++seen->other_buttons;
  } else if (_wcsicmp(cls, L"Static") == 0) {
    if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
      seen->icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
    } else {
      wchar_t text[256] = {};
      GetWindowTextW(child, text, 256);
      if (text[0] != L'\0') seen->text = text;
    }
  }
  return TRUE;
}

// Polls every 20 ms until CallWatched sets stop or deadline_ms (20000) has passed, and reads at
// most one box.
DWORD WINAPI WatchForBox(LPVOID context) {
  auto* watch = static_cast<Watch*>(context);
  const DWORD start = GetTickCount();
  while (!watch->stop && GetTickCount() - start < watch->deadline_ms) {
    HWND box = nullptr;
    EnumWindows(FindOwnDialog, reinterpret_cast<LPARAM>(&box));
    if (box != nullptr) {
      BoxSeen& seen = watch->seen;
      seen.found = true;
      wchar_t caption[256] = {};
      GetWindowTextW(box, caption, 256);
      seen.caption = caption;
      seen.has_owner = GetWindow(box, GW_OWNER) != nullptr;
      EnumChildWindows(box, ReadChild, reinterpret_cast<LPARAM>(&seen));
      // If SetWebAddr were not held by the box, it would have returned during this 300 ms pause.
      // So call_waited is true only while the call is still out and the box still exists.
      Sleep(300);
      seen.call_waited = !watch->call_returned && IsWindow(box);
      // OK, as a user would press it. (WM_CLOSE would answer IDCANCEL.)
      PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
      return 0;
    }
    Sleep(20);
  }
  return 0;
}

// Runs SetWebAddr with a watcher. Every wait is bounded: if no box comes the
// watcher gives up, and a box nobody closes ends the test through CTest's
// timeout.
struct Outcome {
  int result;
  std::string message;
  BoxSeen box;
};

// The watcher starts before the call so it can catch a box the call opens. call_returned is set
// before stop, so a box seen afterwards does not count as waited on. device_path must be shorter
// than 260 bytes to fit path.
Outcome CallWatched(const char* url, const std::string& device_path) {
  Watch watch;
  HANDLE watcher = CreateThread(nullptr, 0, WatchForBox, &watch, 0, nullptr);
  char path[260];
  std::strcpy(path, device_path.c_str());
  char message[64] = {};
  Outcome outcome;
  outcome.result = SetWebAddr(url, path, message);
  watch.call_returned = true;
  outcome.message = message;
  watch.stop = true;
  // The wait is bounded at 30000 ms, which is longer than the watcher's 20000 ms deadline plus its
  // 300 ms pause.
  WaitForSingleObject(watcher, 30000);
  CloseHandle(watcher);
  outcome.box = watch.seen;
  return outcome;
}

// Empty when no interface that opened has the key's IDs 3689:8762; the callers assert against
// that.
std::string PresentedKeyPath() {
  for (const auto& hid : ListHidInterfaces())
    if (hid.opened && hid.vendor == 0x3689 && hid.product == 0x8762) return hid.path;
  return {};
}

class ErrorBox : public ::testing::Test {
 protected:
  void SetUp() override {
    // The box's text is checked through the ANSI code page, so the test refuses to run under any
    // code page but 936.
    ASSERT_EQ(GetACP(), 936u) << "run with LC_ALL=zh_CN.UTF-8 (generated locale)";
    TestKeyReset();
    TestKeyPresent(0, 0);
  }
  void TearDown() override { TestKeyPresent(0, 0); }

  // Caption and text must both be the write-failure text. There must be an OK button and no other
  // buttons. The icon must be the shared system error icon, compared by handle.
  static void ExpectErrorBox(const BoxSeen& box) {
    ASSERT_TRUE(box.found) << "no box appeared";
    EXPECT_TRUE(box.call_waited) << "SetWebAddr returned while its box was up";
    EXPECT_EQ(box.caption, kWriteFailureText);
    EXPECT_EQ(box.text, kWriteFailureText);
    EXPECT_FALSE(box.has_owner);
    EXPECT_TRUE(box.ok_button);
    EXPECT_FALSE(box.cancel_button);
    EXPECT_EQ(box.other_buttons, 0);
    EXPECT_NE(box.icon, nullptr);
    EXPECT_EQ(box.icon, LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_ERROR)));
  }
};

// SetUp presents no key, and the path is empty, so the call can find no key at all.
TEST_F(ErrorBox, NoKeyShowsWriteFailureInErrorBox) {
  const Outcome outcome = CallWatched("http://example.com/a", "");
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.message, Cp936(kWriteFailureText).c_str());
  ExpectErrorBox(outcome.box);
}

// Gives the key model a different write password, so the key refuses the library's write.
void WrongPassword(KeyModel* model, void*) { KeyModelSetPassword(model, 0x11111111, 0x22222222); }

TEST_F(ErrorBox, RefusedPasswordShowsWriteFailureInErrorBox) {
  TestKeyPresent(kWineHidVendor, 0x0001);
  TestKeyWithModel(WrongPassword, nullptr);
  const std::string key = PresentedKeyPath();
  ASSERT_FALSE(key.empty());
  const Outcome outcome = CallWatched("http://example.com/a", key);
  EXPECT_EQ(outcome.result, 0);
  ExpectErrorBox(outcome.box);
}

// No box appears here, so the watcher keeps polling until CallWatched sets stop after the call
// returns.
TEST_F(ErrorBox, SuccessShowsNoBox) {
  TestKeyPresent(kWineHidVendor, 0x0001);
  const std::string key = PresentedKeyPath();
  ASSERT_FALSE(key.empty());
  const Outcome outcome = CallWatched("http://example.com/a", key);
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(outcome.message, Cp936(kSuccessText).c_str());
  EXPECT_FALSE(outcome.box.found);
}

}  // namespace

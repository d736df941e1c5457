// Keys as they are plugged in, on Windows: the key list taken a few times a
// second (the system has no cheaper word for a HID device of these IDs
// arriving that a console program can wait on beside Ctrl-C), and Ctrl-C
// taken by a console control handler, which only raises a flag: the
// handler runs on a thread of its own, so a write in progress goes on to
// its end and releases the key lock, and the flag is looked at between
// writes.
#include <windows.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <deque>
#include <set>

#include "cli/key_arrivals.h"
#include "export/keyurl_internal.h"

namespace {

constexpr DWORD kListEveryMs = 250;

std::atomic<bool> stop_asked{false};
std::set<std::string> present;
std::deque<Arrival> queued;

BOOL WINAPI OnControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    stop_asked = true;
    return TRUE;
  }
  return FALSE;
}

void TakeList() {
  std::set<std::string> now;
  for (const KeyFound& key : ListKeys()) now.insert(key.path);
  for (const std::string& path : present)
    if (now.count(path) == 0) queued.push_back({Arrival::kGone, path, ""});
  for (const std::string& path : now)
    if (present.count(path) == 0) queued.push_back({Arrival::kKey, path, ""});
  present = now;
}

}  // namespace

bool StartArrivals(std::string* error) {
  if (!SetConsoleCtrlHandler(OnControl, TRUE)) {
    *error = "Ctrl-C cannot be taken: error " + std::to_string(GetLastError()) + ".";
    return false;
  }
  TakeList();
  return true;
}

Arrival NextArrival(int timeout_ms) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (stop_asked) return {Arrival::kStop, "", ""};
    if (!queued.empty()) {
      Arrival next = queued.front();
      queued.pop_front();
      return next;
    }
    const ULONGLONG waited = GetTickCount64() - start;
    if (timeout_ms >= 0 && waited >= static_cast<ULONGLONG>(timeout_ms)) return {Arrival::kTimeout, "", ""};
    DWORD wait = kListEveryMs;
    if (timeout_ms >= 0 && static_cast<ULONGLONG>(timeout_ms) - waited < wait)
      wait = static_cast<DWORD>(static_cast<ULONGLONG>(timeout_ms) - waited);
    Sleep(wait);
    if (!stop_asked) TakeList();
  }
}

void StopArrivals() {
  SetConsoleCtrlHandler(OnControl, FALSE);
  queued.clear();
  present.clear();
}

std::string UtcNow() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond);
  return text;
}

bool OutputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

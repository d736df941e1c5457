// Holds the key lock "ex_sim" for the lock test: takes it, signals the event
// named by the first argument, and releases it when the event named by the
// second is set, or after a minute, whichever comes first.
#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  HANDLE held = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1]);
  HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
  if (held == nullptr || release == nullptr) return 3;
  HANDLE lock = CreateSemaphoreA(nullptr, 1, 1, "ex_sim");
  if (lock == nullptr || WaitForSingleObject(lock, 10000) != WAIT_OBJECT_0) return 4;
  SetEvent(held);
  const DWORD waited = WaitForSingleObject(release, 60000);
  ReleaseSemaphore(lock, 1, nullptr);
  CloseHandle(lock);
  CloseHandle(release);
  CloseHandle(held);
  return waited == WAIT_OBJECT_0 ? 0 : 5;
}

// The key lock, the named semaphore "ex_sim", and the type query under it.
#include "writer/key_lock.h"

#include "key/commands.h"
#include "key/key_codes.h"

bool OpenKeyLock(KeyLock* lock) {
  // Initial and maximum count 1: other programs open "ex_sim" as exactly such
  // a semaphore, so it must stay one.
  lock->handle = CreateSemaphoreA(nullptr, 1, 1, KEY_LOCK_NAME);
  return lock->handle != nullptr;
}

bool TakeKeyLock(KeyLock* lock) {
  return WaitForSingleObject(lock->handle, INFINITE) == WAIT_OBJECT_0;
}

void ReleaseKeyLock(KeyLock* lock) {
  // A release that did not happen would leave "ex_sim" taken for good: every
  // later wait for it, in this program and in every other, would never end.
  // So a failed release is tried once more. A failed call changed nothing,
  // and the maximum count is 1, so the second try can never release twice.
  if (!ReleaseSemaphore(lock->handle, 1, nullptr)) ReleaseSemaphore(lock->handle, 1, nullptr);
}

void CloseKeyLock(KeyLock* lock) {
  if (lock->handle != nullptr) CloseHandle(lock->handle);
  lock->handle = nullptr;
}

bool HoldKeyLock(KeyLock* lock) {
  if (!OpenKeyLock(lock)) return false;
  if (TakeKeyLock(lock)) return true;
  CloseKeyLock(lock);
  return false;
}

void EndKeyLockHold(KeyLock* lock) {
  ReleaseKeyLock(lock);
  CloseKeyLock(lock);
}

int QueryKeyTypeLocked(std::int32_t* type_out, char* device_path) {
  // Without the lock the query would talk to the key unserialised, in the
  // middle of another program's write: report the key as unreachable instead.
  KeyLock lock;
  if (!HoldKeyLock(&lock)) return KEY_ERR_NO_KEY;
  const int result = QueryKeyType(type_out, device_path);
  EndKeyLockHold(&lock);
  return result;
}

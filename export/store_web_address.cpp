// StoreWebAddress: the web-address record written under one hold of the key
// lock, and the answer, with the hooks of whoever called: SetWebAddr (in
// set_web_addr.cpp, with the error box) or a program.
#include <cstring>

#include "export/keyurl_internal.h"
#include "export/messages.h"
#include "export/web_record.h"
#include "key/device_record.h"
#include "key/key_codes.h"
#include "key/text_length.h"
#include "keyurl.h"
#include "platform/winapi.h"
#include "writer/key_lock.h"
#include "writer/writers.h"

namespace {

int Fail(const char* text, char* message, const KeyurlHooks& hooks) {
  if (message != nullptr) lstrcpyA(message, text);
  if (hooks.failed != nullptr) hooks.failed(text, hooks.context);
  return 0;
}

// Marker, flag, length and URL, each stopping the record at its first failure.
// The caller holds the key lock.
int WriteRecord(const char* url, unsigned char length, char* device_path) {
  const char* pw = WEB_RECORD_PASSWORD;
  int result = WriteKeyMemoryHeld(WEB_RECORD_MARKER, WEB_RECORD_MARKER_ADDRESS,
                                  sizeof WEB_RECORD_MARKER, pw, pw, device_path);
  if (result == KEY_SUCCESS)
    result = WriteKeyMemoryHeld(&WEB_RECORD_FLAG, WEB_RECORD_FLAG_ADDRESS, 1, pw, pw, device_path);
  if (result == KEY_SUCCESS)
    result = WriteKeyMemoryHeld(&length, WEB_RECORD_LENGTH_ADDRESS, 1, pw, pw, device_path);
  if (result == KEY_SUCCESS) result = WriteKeyStringHeld(url, WEB_RECORD_URL_ADDRESS, pw, pw, device_path);
  return result;
}

}  // namespace

int StoreWebAddress(const char* url, char* device_path, char* message, const KeyurlHooks& hooks) {
  if (url == nullptr || device_path == nullptr || message == nullptr)
    return Fail(kWriteFailureMessage, message, hooks);

  // The URL is measured before anything is written: a record whose marker and
  // flag are new but whose length or bytes are not would describe a URL the
  // key does not hold. Counting stops one byte past the limit, so a URL of
  // any size is refused at once and its length never wraps to a small one.
  const std::size_t length =
      BoundedTextLength(url, static_cast<std::size_t>(WEB_RECORD_LENGTH_LIMIT) + 1);
  if (length > static_cast<std::size_t>(WEB_RECORD_LENGTH_LIMIT))
    return Fail(kLengthMessage, message, hooks);
  if (length > static_cast<std::size_t>(WEB_RECORD_URL_LIMIT))
    return Fail(kWriteFailureMessage, message, hooks);

  // The whole record is written under one hold of "ex_sim": with a take per
  // piece, a second call could write its own marker, length or URL between
  // ours, and both calls would report a record that is neither's.
  KeyLock lock;
  if (!HoldKeyLock(&lock)) return Fail(kWriteFailureMessage, message, hooks);
  // The trace is set only inside the hold, which no other write in the
  // process shares.
  const ReportTrace trace{hooks.trace, hooks.context};
  SetReportTrace(&trace);
  const int result = WriteRecord(url, static_cast<unsigned char>(length), device_path);
  SetReportTrace(nullptr);
  EndKeyLockHold(&lock);
  if (result != KEY_SUCCESS) return Fail(kWriteFailureMessage, message, hooks);

  lstrcpyA(message, kSuccessMessage);
  return 1;
}


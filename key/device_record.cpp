// One opened HID device: its attributes and capabilities, and the feature
// reports that carry requests and answers.
#include "key/device_record.h"

#include <cstdlib>
#include <cstring>

#include "key/key_codes.h"
#include "key/text_length.h"

namespace {

// nullptr for a path that does not fit the host's buffer: it is no key's, and
// its length, taken as an int, could wrap to a copy smaller than the path.
char* CopyPath(const char* path) {
  const std::size_t length = BoundedTextLength(path, KEY_DEVICE_PATH_BUFFER);
  if (length >= static_cast<std::size_t>(KEY_DEVICE_PATH_BUFFER)) return nullptr;
  char* copy = static_cast<char*>(std::calloc(length + 1, 1));
  if (copy != nullptr) lstrcpyA(copy, path);
  return copy;
}

void ReleasePath(KeyDeviceRecord* record) {
  std::free(record->path);
  record->path = nullptr;
}

// Undoes an open that got as far as the preparsed data, in the order the
// pieces were acquired: path, handle, preparsed data.
void ReleasePartialOpen(KeyDeviceRecord* record) {
  ReleasePath(record);
  CloseHandle(record->handle);
  record->handle = INVALID_HANDLE_VALUE;
  HidD_FreePreparsedData(record->preparsed);
  record->preparsed = nullptr;
}

int FeatureLength(const KeyDeviceRecord* record) { return record->caps.FeatureReportByteLength; }

// Read and written only by the thread that holds the key lock.
const ReportTrace* report_trace = nullptr;

void Trace(bool sent, const unsigned char* report, int length) {
  if (report_trace != nullptr && report_trace->fn != nullptr)
    report_trace->fn(sent, report, static_cast<std::size_t>(length), report_trace->context);
}

}  // namespace

void SetReportTrace(const ReportTrace* trace) { report_trace = trace; }

bool OpenDeviceRecord(const char* path, bool read, bool write, bool overlapped, bool exclusive,
                      bool with_info, KeyDeviceRecord* record) {
  *record = KeyDeviceRecord{};
  record->path = CopyPath(path);
  if (record->path == nullptr) return false;

  DWORD access = 0;
  if (read) access |= GENERIC_READ;
  if (write) access |= GENERIC_WRITE;
  const DWORD sharing = exclusive ? 0 : (FILE_SHARE_READ | FILE_SHARE_WRITE);
  const DWORD flags = overlapped ? FILE_FLAG_OVERLAPPED : 0;

  record->handle = CreateFileA(path, access, sharing, nullptr, OPEN_EXISTING, flags, nullptr);
  if (record->handle == INVALID_HANDLE_VALUE) {
    ReleasePath(record);
    return false;
  }
  if (!with_info) return true;

  if (!HidD_GetPreparsedData(record->handle, &record->preparsed)) {
    ReleasePath(record);
    CloseHandle(record->handle);
    record->handle = INVALID_HANDLE_VALUE;
    record->preparsed = nullptr;
    return false;
  }
  record->attributes.Size = sizeof record->attributes;
  if (!HidD_GetAttributes(record->handle, &record->attributes)) {
    ReleasePartialOpen(record);
    return false;
  }
  if (HidP_GetCaps(record->preparsed, &record->caps) != HIDP_STATUS_SUCCESS) {
    ReleasePartialOpen(record);
    return false;
  }
  // Zero-filled: requests rely on every byte past their fields being 0. One
  // byte more than twice the length keeps a zero-length report allocatable.
  record->feature = static_cast<unsigned char*>(
      std::calloc(2 * static_cast<std::size_t>(FeatureLength(record)) + 1, 1));
  if (record->feature == nullptr) {
    ReleasePartialOpen(record);
    return false;
  }
  return true;
}

void CloseDeviceRecord(KeyDeviceRecord* record) {
  ReleasePath(record);
  if (record->handle == INVALID_HANDLE_VALUE) return;
  CloseHandle(record->handle);
  record->handle = INVALID_HANDLE_VALUE;
  if (record->preparsed != nullptr) {
    HidD_FreePreparsedData(record->preparsed);
    record->preparsed = nullptr;
  }
  std::free(record->feature);
  record->feature = nullptr;
}

bool SendKeyRequest(KeyDeviceRecord* record, const unsigned char* request, int length) {
  const int report_length = FeatureLength(record);
  // A request that does not fit the device's report would be cut short on the
  // wire; the key would act on a truncated password or data. Send nothing.
  if (record->feature == nullptr || length + 1 > report_length) return false;
  record->feature[0] = KEY_REQUEST_REPORT_ID;
  if (length >= 1) std::memcpy(record->feature + 1, request + 1, static_cast<std::size_t>(length));
  if (!HidD_SetFeature(record->handle, record->feature, static_cast<ULONG>(report_length)))
    return false;
  Trace(true, record->feature, report_length);
  return true;
}

bool ReadKeyResponse(KeyDeviceRecord* record, unsigned char* answer, int length) {
  const int report_length = FeatureLength(record);
  // Answer bytes beyond the report would come from outside what the device
  // returned.
  if (record->feature == nullptr || length > report_length || report_length < 1) return false;
  std::memset(record->feature, 0, static_cast<std::size_t>(report_length));
  record->feature[0] = KEY_ANSWER_REPORT_ID;
  if (!HidD_GetFeature(record->handle, record->feature, static_cast<ULONG>(report_length)))
    return false;
  Trace(false, record->feature, report_length);
  if (length > 0) std::memcpy(answer, record->feature, static_cast<std::size_t>(length));
  return true;
}

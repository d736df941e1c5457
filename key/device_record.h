// One opened HID device and the feature reports that carry the key's
// requests and answers.
#pragma once

#include <cstddef>

#include "platform/winapi.h"

// The host's device path buffer, terminator included (MAX_PATH). No path
// longer than it is ever opened or written into it: a device whose path would
// not fit is passed over like one that does not open.
constexpr int KEY_DEVICE_PATH_BUFFER = 260;

struct KeyDeviceRecord {
  char* path = nullptr;  // own copy of the path it was opened from
  HANDLE handle = INVALID_HANDLE_VALUE;
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  HIDP_CAPS caps{};
  HIDD_ATTRIBUTES attributes{};
  unsigned char* feature = nullptr;  // twice FeatureReportByteLength, zeroed at open
};

// False, with nothing opened, for a path that does not fit the host's buffer.
bool OpenDeviceRecord(const char* path, bool read, bool write, bool overlapped, bool exclusive,
                      bool with_info, KeyDeviceRecord* record);
void CloseDeviceRecord(KeyDeviceRecord* record);

// Where every feature report that crossed goes as well, for the programs that
// show the exchange (keyurl --trace): sent true for a request, false for an
// answer; only exchanges that succeeded. Set for the length of one hold of
// the key lock (StoreWebAddress does), which no other write in the process
// shares; nullptr: none. fn must not throw.
struct ReportTrace {
  void (*fn)(bool sent, const unsigned char* report, std::size_t length, void* context) = nullptr;
  void* context = nullptr;
};
void SetReportTrace(const ReportTrace* trace);

// Sends request bytes 1..length as feature report 2; byte 0 of request is not read.
bool SendKeyRequest(KeyDeviceRecord* record, const unsigned char* request, int length);
// Reads feature report 1 and copies its first `length` bytes (from position 0).
bool ReadKeyResponse(KeyDeviceRecord* record, unsigned char* answer, int length);

// The HID class functions on the attached interfaces: attributes,
// capabilities and feature reports, which the key's model answers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/machine.h"

using namespace sim_machine;

namespace {

// The interface behind a device handle, or null when the handle is not a
// device.
std::shared_ptr<sim::HidInterface> Device(HANDLE handle) {
  // Sets ERROR_INVALID_HANDLE when the handle is unknown or of another kind.
  Object* object = Find(handle, Kind::kDevice);
  if (object == nullptr) {
    last_error = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  return object->device;
}

// Gives "?" for the log and leaves the thread's error code alone.
std::string PathOf(HANDLE handle) {
  Object* object = Find(handle, Kind::kDevice);
  return object == nullptr ? std::string("?") : object->device->path;
}

// Whether the calling thread holds the key lock; another thread's hold does
// not count.
bool KeyLockHeld() {
  // "ex_sim" is the name whose holders count as the key lock. Holders are kept per thread, so a
  // hold by another thread answers false.
  auto it = M().semaphores.find("ex_sim");
  return it != M().semaphores.end() && it->second.holders.count(std::this_thread::get_id()) != 0;
}

// Copies `length` bytes of the caller's buffer for the log.
std::vector<std::uint8_t> Bytes(const void* p, ULONG length) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return std::vector<std::uint8_t>(b, b + length);
}

}  // namespace

extern "C" {

// No fault point; this call cannot be made to fail.
void WINAPI HidD_GetHidGuid(LPGUID HidGuid) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Log("HidD_GetHidGuid", "");
  *HidGuid = GUID_DEVINTERFACE_HID;
}

// The preparsed data shares the interface, so it outlives the device handle. It stays counted by
// Live until HidD_FreePreparsedData.
BOOLEAN WINAPI HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Log("HidD_GetPreparsedData", PathOf(HidDeviceObject));
  if (Injected("HidD_GetPreparsedData", ERROR_GEN_FAILURE)) return FALSE;
  auto hid = Device(HidDeviceObject);
  if (hid == nullptr || Fails(*hid, sim::kOpPreparsed)) return FALSE;
  const std::uintptr_t id = NewId();
  M().preparsed[id] = hid;
  *PreparsedData = reinterpret_cast<PHIDP_PREPARSED_DATA>(id);
  return TRUE;
}

// The entry is freed before the fault point is checked, so an injected failure has still freed it.
// An unknown value returns FALSE without touching the error code.
BOOLEAN WINAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData) {
  std::lock_guard<std::mutex> lock(M().mutex);
  auto it = M().preparsed.find(reinterpret_cast<std::uintptr_t>(PreparsedData));
  Log("HidD_FreePreparsedData", it == M().preparsed.end() ? "?" : it->second->path);
  const bool found = it != M().preparsed.end();
  if (found) M().preparsed.erase(it);
  if (Injected("HidD_FreePreparsedData", ERROR_INVALID_PARAMETER)) return FALSE;
  return found ? TRUE : FALSE;
}

BOOLEAN WINAPI HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Log("HidD_GetAttributes", PathOf(HidDeviceObject));
  if (Injected("HidD_GetAttributes", ERROR_GEN_FAILURE)) return FALSE;
  auto hid = Device(HidDeviceObject);
  // Fails is consulted only for a valid device handle, so only such calls count toward the
  // attributes call ordinal.
  if (hid == nullptr || Fails(*hid, sim::kOpAttributes)) return FALSE;
  Attributes->Size = sizeof(HIDD_ATTRIBUTES);
  Attributes->VendorID = hid->vendor;
  Attributes->ProductID = hid->product;
  Attributes->VersionNumber = hid->version;
  return TRUE;
}

// The error code read before the fault point is restored after it, so an injected failure changes
// only the returned status.
NTSTATUS WINAPI HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities) {
  std::lock_guard<std::mutex> lock(M().mutex);
  auto it = M().preparsed.find(reinterpret_cast<std::uintptr_t>(PreparsedData));
  Log("HidP_GetCaps", it == M().preparsed.end() ? "?" : it->second->path);
  // HidP_ calls report by status alone; the thread's error code stays.
  const DWORD kept = last_error;
  if (Injected("HidP_GetCaps", kept)) {
    last_error = kept;
    return HIDP_STATUS_INVALID_PREPARSED_DATA;
  }
  if (it == M().preparsed.end() || Fails(*it->second, sim::kOpCaps))
    return HIDP_STATUS_INVALID_PREPARSED_DATA;
  // Every field is zeroed first; only the usage page, usage and feature report length are then
  // set.
  std::memset(Capabilities, 0, sizeof *Capabilities);
  Capabilities->UsagePage = 0xFF00;
  Capabilities->Usage = 0x0001;
  Capabilities->FeatureReportByteLength = it->second->feature_length;
  return HIDP_STATUS_SUCCESS;
}

// A device takes and gives feature reports of exactly its own length; the
// key answers from its model, any other device has no feature reports.
BOOLEAN WINAPI HidD_SetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer,
                               ULONG ReportBufferLength) {
  // The log's numbers are the length, whether this thread held the key lock, and a success flag
  // that starts at 0. A test can then check that every accepted request was sent under the lock.
  std::lock_guard<std::mutex> lock(M().mutex);
  Log("HidD_SetFeature", PathOf(HidDeviceObject), {ReportBufferLength, KeyLockHeld() ? 1u : 0u, 0u},
      Bytes(ReportBuffer, ReportBufferLength));
  if (Injected("HidD_SetFeature", ERROR_GEN_FAILURE)) return FALSE;
  auto hid = Device(HidDeviceObject);
  if (hid == nullptr || Fails(*hid, sim::kOpSetFeature)) return FALSE;
  // The length must equal the interface's feature length exactly. Unknown devices without a model,
  // and requests the model rejects, fail with ERROR_INVALID_PARAMETER.
  if (hid->key == nullptr || ReportBufferLength != hid->feature_length ||
      !KeyModelRequest(hid->key, static_cast<std::uint8_t*>(ReportBuffer), ReportBufferLength)) {
    last_error = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  // The last log entry is this call's own, since it was pushed above and the mutex is still held.
  M().calls.back().num[2] = 1;
  return TRUE;
}

// This counts its fault point directly rather than through Injected, because its log entry is
// written only at the end.
BOOLEAN WINAPI HidD_GetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer,
                               ULONG ReportBufferLength) {
  std::lock_guard<std::mutex> lock(M().mutex);
  const std::string path = PathOf(HidDeviceObject);
  DWORD error = 0;
  if (CountFaultPoint("HidD_GetFeature")) {
    // The armed error code, or ERROR_GEN_FAILURE when none was given. The log then shows the
    // buffer untouched, with the success flag at 0.
    error = M().fail_error != 0 ? M().fail_error : ERROR_GEN_FAILURE;
    Log("HidD_GetFeature", path, {ReportBufferLength, 0u}, Bytes(ReportBuffer, ReportBufferLength));
    M().calls.back().injected = true;
    last_error = error;
    return FALSE;
  }
  auto hid = Device(HidDeviceObject);
  const bool injected = hid != nullptr && Fails(*hid, sim::kOpGetFeature);
  // The model is asked first even when a scripted answer or override then replaces its bytes, so
  // the model's own state still moves on.
  bool ok = hid != nullptr && !injected && hid->key != nullptr &&
            ReportBufferLength == hid->feature_length &&
            KeyModelAnswer(hid->key, static_cast<std::uint8_t*>(ReportBuffer), ReportBufferLength);
  if (ok && !hid->scripted_answers.empty()) {
    // The next scripted answer, cut or zero-padded to the report's length.
    const std::vector<std::uint8_t> answer = hid->scripted_answers.front();
    hid->scripted_answers.erase(hid->scripted_answers.begin());
    std::memset(ReportBuffer, 0, ReportBufferLength);
    if (!answer.empty())
      std::memcpy(ReportBuffer, answer.data(), std::min<std::size_t>(ReportBufferLength, answer.size()));
  } else if (ok && !hid->answer_override.empty()) {
    // The override applies to every successful call once the scripted answers have run out, and is
    // never used up.
    std::memset(ReportBuffer, 0, ReportBufferLength);
    std::memcpy(ReportBuffer, hid->answer_override.data(),
                std::min<std::size_t>(ReportBufferLength, hid->answer_override.size()));
  }
  // A bad handle already has ERROR_INVALID_HANDLE and a made-to-fail call has ERROR_GEN_FAILURE;
  // any other refusal gets ERROR_INVALID_PARAMETER.
  if (hid != nullptr && !ok && !injected) last_error = ERROR_INVALID_PARAMETER;
  // Logged after the fact so that the log shows what the device returned.
  Log("HidD_GetFeature", path, {ReportBufferLength, ok ? 1u : 0u},
      Bytes(ReportBuffer, ReportBufferLength));
  return ok ? TRUE : FALSE;
}

}  // extern "C"

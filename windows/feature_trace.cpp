// keyurl --trace on Windows: the feature reports the library exchanges with
// the key, seen on their way to and from hid.dll.
//
// The library calls HidD_SetFeature and HidD_GetFeature by their plain names
// (MinGW's HID header does not declare them dllimport), which the linker
// takes from this file before it looks in hid.dll's import library. These
// pass every call on to hid.dll, the one the program has loaded.
#include "platform/feature_trace.h"
#include "platform/winapi.h"

namespace {

FeatureTraceFn trace_fn = nullptr;
void* trace_context = nullptr;

using FeatureFn = BOOLEAN(WINAPI*)(HANDLE, PVOID, ULONG);

FeatureFn HidFunction(const char* name) {
  HMODULE hid = GetModuleHandleA("hid.dll");
  if (hid == nullptr) hid = LoadLibraryA("hid.dll");
  if (hid == nullptr) return nullptr;
  return reinterpret_cast<FeatureFn>(reinterpret_cast<void (*)()>(GetProcAddress(hid, name)));
}

BOOLEAN Exchange(const char* name, bool sent, HANDLE device, PVOID report, ULONG length) {
  FeatureFn fn = HidFunction(name);
  if (fn == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
  }
  const BOOLEAN ok = fn(device, report, length);
  if (ok && trace_fn != nullptr) {
    trace_fn(sent, static_cast<const unsigned char*>(report), length, trace_context);
  }
  return ok;
}

}  // namespace

void SetFeatureTrace(FeatureTraceFn fn, void* context) {
  trace_fn = fn;
  trace_context = context;
}

extern "C" BOOLEAN WINAPI HidD_SetFeature(HANDLE device, PVOID report, ULONG length) {
  return Exchange("HidD_SetFeature", true, device, report, length);
}

extern "C" BOOLEAN WINAPI HidD_GetFeature(HANDLE device, PVOID report, ULONG length) {
  return Exchange("HidD_GetFeature", false, device, report, length);
}

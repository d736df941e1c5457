// A hook that sees every feature report moved, for tools that show the
// exchange with the key (keyurl --trace). Not part of the Windows API: the
// simulated machine and the Linux port provide it beside their feature calls,
// in hid_device.cpp; keyurl.exe has its own in windows/feature_trace.cpp.
#pragma once

#include <cstddef>

// sent: true for a report given to HidD_SetFeature, false for one returned by
// HidD_GetFeature. Called only for exchanges that succeeded, from inside
// those functions, which never throw: fn must not throw either.
typedef void (*FeatureTraceFn)(bool sent, const unsigned char* report, std::size_t length,
                               void* context);

void SetFeatureTrace(FeatureTraceFn fn, void* context);

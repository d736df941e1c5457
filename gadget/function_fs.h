// The gadget's FunctionFS instance: mounted on its mount point in the run
// directory, ep0 opened and given the interface's descriptors and strings,
// and all of it taken down again.
#pragma once

#include <string>

#include "gadget/usb_gadget.h"

// The file system type of a FunctionFS mount in the mount table.
inline constexpr const char* kFunctionFs = "functionfs";

// Unmounts every FunctionFS mount of the instance `instance` that `table`
// lists, wherever it was mounted.
void UnmountFunctionFs(const std::string& table, const std::string& instance);

// Makes the mount point, mounts the instance named after the gadget on it,
// opens ep0 and writes the descriptors and strings to it.
bool OpenFunctionFs(UsbGadget* gadget, std::string* error);

// Closes ep0, unmounts the instance when this run mounted it and removes the
// mount point. Safe on a gadget that got only part of the way.
void CloseFunctionFs(UsbGadget* gadget);

// Reading the mount table (/proc/self/mounts) for the mounts a run of the
// gadget made, so that one left by a run that died can be taken down.
#pragma once

#include <string>
#include <vector>

// The mount table as this process sees it now (/proc/self/mounts); empty
// when it cannot be read.
std::string ReadMountTable();

// Mount points, in table order, of the mounts with file system type `type`
// and source `source`. Octal escapes of the table (\040 for a space) are
// decoded.
std::vector<std::string> MountPointsOf(const std::string& table, const std::string& type,
                                       const std::string& source);

// Whether a file system of type `type` is mounted at `point`, whatever its
// source was called.
bool IsMountedAt(const std::string& table, const std::string& type, const std::string& point);

// The first USB device controller in a directory like /sys/class/udc, by
// name; empty when there is none.
std::string FirstUdc(const std::string& class_dir);

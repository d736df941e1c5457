// One more descriptor of the key's hidraw node, kept between commands, so
// that opening the key costs on Linux what it costs on Windows: next to
// nothing. Linux's USB HID driver starts a device at the first open of its
// node and stops it at the last close, and the start waits for the device
// to settle (usbhid sleeps 50 ms) and may resume it from suspend. Every key
// command opens and closes the key afresh, so without a kept descriptor a
// 20-byte web address paid 8 such starts, and 165 bytes on a byte-wise key
// 170. Windows' HID class driver keeps a started device polled, so there an
// open finds it running; the kept descriptor gives Linux the same.
//
// What is kept: one descriptor (close-on-exec, so no program the host
// starts inherits it) of the node that last took a feature report. It is
// dropped when its device goes away (the node hangs up), checked at every
// open and every enumeration of HID devices, or when a report goes to
// another node; else it lives as long as the process.
//
// Before any report has gone out, discovery's probe opens and closes the key
// just before the first command opens it again. So that the device is not
// stopped and started between the two, a closed descriptor is closed for
// real only after the next open, or when the key lock is released,
// whichever comes first (the library opens keys only under the lock).
//
// What the kept node said about itself (its report descriptor, IDs and
// version) cannot change while its device stays plugged in, and the kept
// descriptor proves that it does: the kernel gives the node's number to no
// other device while a descriptor of it is open. So a command that opens
// the kept node again is answered from what was kept, without asking the
// kernel and sysfs again; every open is still a real open of the node.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/report_descriptor.h"

namespace keyurl_linux {

// What a HID node told about itself.
struct NodeFacts {
  bool have_descriptor = false;  // its report descriptor, and what it says
  std::vector<std::uint8_t> descriptor;
  ReportLengths lengths;
  bool have_attributes = false;  // its IDs and version
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::uint16_t version = 0;
};

// After a feature report went to the node open as fd (at path): keep a
// descriptor of it, unless one of that node is kept already, with what the
// node told about itself (added to what was kept before).
void KeepNode(int fd, const std::string& path, const NodeFacts& facts);

// What was kept about the node, when fd is open on the kept node; false
// otherwise (then the node must be asked). Throws std::bad_alloc.
bool KeptNodeFacts(int fd, NodeFacts* facts);

// Drops the kept descriptor when its device has gone away, so the kernel can
// give the node's number to the next device.
void ReleaseGoneNode();

// Closes fd (a node's descriptor) now, or, where descriptors can be kept,
// after the next open or at the key lock's release.
void CloseNodeLater(int fd);
// Closes the descriptor whose close was put off, if any.
void CloseDeferredNode();

// Drops the kept descriptor whatever its state.
void ReleaseKeptNode();

// The path of the node kept open; empty when none is.
std::string KeptNodePath();

}  // namespace keyurl_linux

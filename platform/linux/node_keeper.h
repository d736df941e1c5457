// The node kept open between commands, so that the USB HID driver does not
// stop and start the key for every one (docs/linux.md, "Keeping the key
// started"): one close-on-exec descriptor of the node that last took a
// feature report, with what that node told about itself (its report
// descriptor, IDs and version), and the one descriptor whose close is put
// off until the next open or the key lock's release.
//
// The kept descriptor is dropped when its device goes away (the node hangs
// up; checked at every open and every enumeration), or when a report goes
// to another node. While it is open the kernel gives the node's number to no
// other device, so a command that opens the kept node again is answered from
// what was kept; every open is still a real open of the node.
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

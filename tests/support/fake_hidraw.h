// Hidraw nodes that exist only in the test: the Linux port's kernel calls are
// answered here, by a key model or an inert device, with faults on request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "keymodel/key_model.h"

struct FakeNode {
  std::string path;
  std::vector<std::uint8_t> descriptor;
  std::int16_t vendor = 0;  // as hidraw_devinfo carries them: signed
  std::int16_t product = 0;
  KeyModel* key = nullptr;   // answers feature reports; null: they fail with EPIPE
  int open_errno = 0;        // open fails with this
  bool not_hid = false;      // opens, but is no HID device (HIDIOCGRDESCSIZE fails)
  int interrupts = 0;        // each feature ioctl first fails this often with EINTR
  int feature_errno = 0;     // feature ioctls fail with this
  bool gone = false;         // unplugged: opens fail, open descriptors hang up
};

struct FakeStats {
  int open_fds = 0;      // opened and not yet closed
  int opens = 0;
  int duplicates = 0;    // descriptors made by duplicating an open one
  int starts = 0;        // opens of a node no descriptor had open (the
                         // driver starts the device then)
  int feature_calls = 0; // feature ioctls made, interrupted ones included
  int descriptor_size_reads = 0;  // HIDIOCGRDESCSIZE answered
  int descriptor_reads = 0;       // HIDIOCGRDESC
  int info_reads = 0;             // HIDIOCGRAWINFO
  std::vector<unsigned long> feature_requests;  // request numbers that went through
  // Each feature report that crossed, as "> 02 13 ..." (set: what the host
  // sent) or "< 00 01 ..." (get: what the key returned), in hex.
  std::vector<std::string> exchanges;
};

// Installs the nodes as the Linux port's kernel (and forgets earlier stats).
// keeps_nodes: the calls can duplicate a descriptor and tell a hung-up one,
// so the port keeps the key's node open between commands.
void InstallFakeNodes(const std::vector<FakeNode>& nodes, bool keeps_nodes = false);
// Unplugs the node at path.
void UnplugFakeNode(const std::string& path);
// Gives the node at path another path; its open descriptors stay open on it.
void RenameFakeNode(const std::string& path, const std::string& new_path);
// Back to the kernel's own calls.
void RemoveFakeNodes();
FakeStats FakeNodeStats();

// The report descriptor of the key: vendor page, feature reports 1 and 2 of
// 20 bytes each, so FeatureReportByteLength is 21.
std::vector<std::uint8_t> KeyDescriptor();
// A three-button boot mouse (HID 1.11 appendix E.10): no feature reports.
std::vector<std::uint8_t> MouseDescriptor();

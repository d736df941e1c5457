// The key as a USB gadget: its tree in configfs (device IDs, strings, one
// configuration holding one FunctionFS function), the FunctionFS instance
// mounted in a directory of its own with ep0 open, and the binding to a USB
// device controller. Everything here is undone by GadgetTearDown.
#pragma once

#include <string>

#include "gadget/run_dir.h"

struct UsbGadget {
  std::string configfs = "/sys/kernel/config";
  std::string name = "keyurl";      // usb_gadget/<name>, and the FunctionFS instance ffs.<name>
  RunDir run;                       // holds the lock and the FunctionFS mount point
  std::string udc;                  // bound to this controller
  int ep0 = -1;
  bool created = false;             // the configfs tree is ours
  bool mounted = false;             // ours is mounted at ffs_mount()
  bool bound = false;

  std::string gadget_dir() const { return configfs + "/usb_gadget/" + name; }
  std::string ffs_mount() const { return run.path + "/ffs"; }
};

// Takes the run directory (kGadgetRunDir: root's and private, or refused)
// and its lock, so that two runs never share the tree; mounts configfs when it is
// not; removes a tree and a FunctionFS mount that a run which died left.
bool GadgetPrepare(UsbGadget* gadget, std::string* error);

// Builds the tree, mounts FunctionFS, writes the descriptors and strings to
// ep0 and binds the controller. gadget->udc empty: the first controller.
bool GadgetStart(UsbGadget* gadget, std::string* error);

// Unbinds, closes ep0, unmounts, removes the tree and the mount point, and
// releases the lock. Safe on a gadget that got only part of the way.
void GadgetTearDown(UsbGadget* gadget);

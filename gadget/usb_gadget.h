// The key as a USB gadget: its tree in configfs (device IDs, strings, one
// configuration holding one FunctionFS function), the FunctionFS instance
// mounted in a directory of its own with ep0 open, and the binding to a USB
// device controller. Everything here is undone by GadgetTearDown.
#pragma once

#include <string>

#include "gadget/instance_names.h"
#include "gadget/run_dir.h"

struct UsbGadget {
  std::string configfs = "/sys/kernel/config";
  std::string udc;                  // bound to this controller; empty: the first
  std::string serial;               // the device's iSerialNumber
  InstanceNames names;              // this run's, from the controller (GadgetPrepare)
  RunDir run;                       // holds the lock and the FunctionFS mount point
  int ep0 = -1;
  bool created = false;             // the configfs tree is ours
  bool mounted = false;             // ours is mounted at ffs_mount()
  bool bound = false;

  std::string gadget_dir() const { return configfs + "/usb_gadget/" + names.gadget; }
  std::string ffs_mount() const { return run.path + "/" + names.ffs; }
};

// Chooses the controller (gadget->udc, or the first there is) and names the
// run by it; takes the run directory (kGadgetRunDir: root's and private, or
// refused) and the controller's lock in it, so that two runs never share a
// controller or a tree; mounts configfs when it is not; removes a tree and a
// FunctionFS mount that a run which died on that controller left.
bool GadgetPrepare(UsbGadget* gadget, std::string* error);

// Builds the tree, mounts FunctionFS, writes the descriptors and strings to
// ep0 and binds the controller.
bool GadgetStart(UsbGadget* gadget, std::string* error);

// Unbinds, closes ep0, unmounts, removes the tree and the mount point, and
// releases the lock. Safe on a gadget that got only part of the way.
void GadgetTearDown(UsbGadget* gadget);

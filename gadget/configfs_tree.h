// The gadget's tree in configfs: the controller the run binds (and is named
// by), configfs mounted, the tree built (device IDs, strings, one
// configuration holding one FunctionFS function), bound to the controller,
// unbound, and removed from the leaves up.
#pragma once

#include <string>

#include "gadget/usb_gadget.h"

// Chooses gadget->udc (or the first controller there is) and names the run
// by it.
bool ChooseUdc(UsbGadget* gadget, std::string* error);

// Mounts configfs at `configfs` when it is not, and checks that it has
// usb_gadget (libcomposite loaded).
bool MountConfigfs(const std::string& configfs, std::string* error);

// A gadget tree is at `dir`.
bool GadgetTreeExists(const std::string& dir);

// Makes the gadget's tree (gadget->created once its directory is made) with
// its FunctionFS function linked into the configuration.
bool BuildTree(UsbGadget* gadget, std::string* error);

// Binds the tree to gadget->udc.
bool Bind(UsbGadget* gadget, std::string* error);

// Unbinds the tree at `dir` when it is bound.
void Unbind(const std::string& dir);

// Removes the tree at `dir` and unmounts its FunctionFS instances.
void RemoveTree(const std::string& dir);

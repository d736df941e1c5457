// What keyurl.exe says of real keys on Windows: their names, and when none
// is found, what to check.
#include <string>

#include "cli/machine.h"

std::string MachineKeyName(const std::string& path) { return path; }

std::string MachineListCommand() { return std::string(kProgramName) + " list"; }

std::string MachineNoKeyAdvice() {
  return "No key was found: Windows lists no HID device with the key's IDs 3689:8762. Check that "
         "the key is plugged in and that Device Manager shows it under Human Interface Devices "
         "(VID_3689&PID_8762) with no warning sign.";
}

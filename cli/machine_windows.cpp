// keyurl.exe: the command on Windows, with the library linked in and the
// system's HID stack, SetupDi and registry underneath.
#include <string>
#include <vector>

#include "cli/console_windows.h"
#include "cli/machine.h"
#include "platform/winapi.h"

const char* const kProgramName = "keyurl";
const bool kVirtualKey = false;

namespace {

struct ShownBox {
  std::string text;
  std::string caption;
};
std::vector<ShownBox> boxes;

// SetWebAddr's error box, taken by the command instead of shown: a modal box
// would hold a script or a remote session until someone closed it, and the
// command reports on its streams, as it does on Linux.
int WINAPI CommandMessageBox(HWND, LPCSTR text, LPCSTR caption, UINT) {
  boxes.push_back(ShownBox{text != nullptr ? text : "", caption != nullptr ? caption : ""});
  return IDOK;
}

}  // namespace

// The library calls MessageBoxA through its import address slot (user32's
// functions are declared dllimport); defining the slot here makes the linker
// take it instead of user32's, for this program only.
using MessageBoxFn = int(WINAPI*)(HWND, LPCSTR, LPCSTR, UINT);
#ifdef _WIN64
extern MessageBoxFn command_message_box_slot __asm__("__imp_MessageBoxA");
#else
extern MessageBoxFn command_message_box_slot __asm__("__imp__MessageBoxA@16");
#endif
MessageBoxFn command_message_box_slot = CommandMessageBox;

bool MachineStart(const Options&, std::string*) {
  boxes.clear();
  return true;
}

bool MachineFinish(const Options&, bool, std::string*) {
  for (const ShownBox& box : boxes) {
    std::string text = keyurl_console::Cp936ToUtf8(box.text);
    std::string caption = keyurl_console::Cp936ToUtf8(box.caption);
    keyurl_console::Write(stderr, (caption.empty() || caption == text ? text : caption + ": " + text) + "\n");
  }
  boxes.clear();
  return true;
}

// Discovery opens every interface without asking for read or write access,
// which Windows grants whoever holds the device, so a key it lists has always
// opened.
void MachineUnopenedKeys(const std::vector<std::string>&, std::vector<UnopenedKey>*) {}

bool MachineVirtualKey(VirtualKeyView*) { return false; }

/* A console program that calls MessageBoxA and HidD_SetFeature through their
   import libraries, as keyurl.exe would if its own box and trace had not been
   linked: the static check must refuse it. */
#include <windows.h>
#include <hidsdi.h>

int main(int argc, char** argv) {
  char report[2] = {0, 0};
  (void)argv;
  if (argc > 5) HidD_SetFeature(NULL, report, sizeof report);
  return MessageBoxA(NULL, "text", "caption", MB_OK) == IDOK ? 0 : 1;
}

// keyurl.exe starts at wmain (-municode): its arguments as the system has
// them, in UTF-16, carried on as UTF-8. The ANSI argv of main would have
// turned every character the ANSI code page lacks into '?'.
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "cli/commands.h"

extern "C" int wmain(int argc, wchar_t** wide) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) {
    const int length = static_cast<int>(std::wcslen(wide[i]));
    std::string text;
    if (length > 0) {
      const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], length, nullptr, 0, nullptr, nullptr);
      if (n > 0) {
        text.resize(static_cast<std::size_t>(n));
        WideCharToMultiByte(CP_UTF8, 0, wide[i], length, text.data(), n, nullptr, nullptr);
      }
    }
    arguments.push_back(text);
  }
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return Main(argc, pointers.data());
}

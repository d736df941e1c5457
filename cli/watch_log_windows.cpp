// watch --log on Windows: a plain file on a disk, never a pipe, a device or
// a link's target, each line written whole and flushed to the disk before
// the next key is written.
#include <windows.h>

#include <string>

#include "cli/key_arrivals.h"

namespace {

HANDLE log_file = INVALID_HANDLE_VALUE;

std::wstring Wide(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  if (n <= 0) return L"";
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), n);
  wide.resize(static_cast<std::size_t>(n - 1));
  return wide;
}

}  // namespace

bool OpenWatchLog(const std::string& name, std::string* error) {
  // FILE_APPEND_DATA alone: every write goes to the end. The reparse point
  // itself is opened, never what a link names.
  HANDLE file = CreateFileW(Wide(name).c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = "The log " + name + " cannot be opened: error " + std::to_string(GetLastError()) + ".";
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  std::string problem;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    problem = "it is not a plain file";
  } else if (!GetFileInformationByHandle(file, &info)) {
    problem = "error " + std::to_string(GetLastError());
  } else if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    problem = "it is a directory or a link";
  } else if (info.nNumberOfLinks != 1) {
    problem = "it has other names (hard links)";
  }
  if (!problem.empty()) {
    CloseHandle(file);
    *error = "The log " + name + " is refused: " + problem + ".";
    return false;
  }
  log_file = file;
  return true;
}

bool AppendWatchLog(const std::string& line, std::string* error) {
  const std::string whole = line + "\n";
  DWORD wrote = 0;
  if (!WriteFile(log_file, whole.data(), static_cast<DWORD>(whole.size()), &wrote, nullptr) ||
      wrote != whole.size()) {
    *error = "The log cannot be written: error " + std::to_string(GetLastError()) + ".";
    return false;
  }
  if (!FlushFileBuffers(log_file)) {
    *error = "The log cannot be kept on the disk: error " + std::to_string(GetLastError()) + ".";
    return false;
  }
  return true;
}

void CloseWatchLog() {
  if (log_file != INVALID_HANDLE_VALUE) CloseHandle(log_file);
  log_file = INVALID_HANDLE_VALUE;
}

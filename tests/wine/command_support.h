// Running keyurl.exe from a Wine test as a user's shell would: a command
// line, some environment, and its exit status and output.
#pragma once

#include <string>
#include <vector>

#include "platform/winapi.h"

struct CommandRun {
  DWORD status = 0xFFFFFFFF;  // exit code; 0xFFFFFFFF when it did not finish
  std::string out;            // the bytes written to standard output
  std::string err;
};

enum class Output { kFiles, kPipe, kConsole };

// The directory this test program lies in, with a trailing backslash.
inline std::string ProgramDirectory() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir(path, n);
  return dir.substr(0, dir.find_last_of('\\') + 1);
}

// One argument quoted the way the C runtime splits a command line.
inline std::string Quote(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

// The environment the child gets: NAME=VALUE set, NAME= removed.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::vector<std::string>& settings) {
    for (const std::string& setting : settings) {
      const std::string name = setting.substr(0, setting.find('='));
      const std::string value = setting.substr(setting.find('=') + 1);
      char old[1024];
      const DWORD n = GetEnvironmentVariableA(name.c_str(), old, sizeof old);
      saved_.push_back({name, n > 0 && n < sizeof old ? std::string(old, n) : std::string(), n > 0});
      SetEnvironmentVariableA(name.c_str(), value.empty() ? nullptr : value.c_str());
    }
  }
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      SetEnvironmentVariableA(it->name.c_str(), it->had ? it->value.c_str() : nullptr);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  struct Saved {
    std::string name, value;
    bool had;
  };
  std::vector<Saved> saved_;
};

inline std::string ReadWholeFile(const std::string& path) {
  std::string bytes;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  CloseHandle(file);
  return bytes;
}

inline std::wstring WideFromUtf8(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), n);
  wide.resize(wide.size() - 1);
  return wide;
}

// Runs program with args (UTF-8). kFiles: both streams go to files; kPipe: standard
// output goes to a pipe, standard error to a file; kConsole: both go to this
// program's console (nothing is captured).
inline CommandRun RunCommand(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& environment = {},
                             Output output = Output::kFiles) {
  CommandRun run;
  ScopedEnvironment scoped(environment);
  std::string line = Quote(program);
  for (const std::string& arg : args) {
    line += ' ';
    line += Quote(arg);
  }

  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  const std::string out_path = std::string(temp) + "keyurl-command-out.txt";
  const std::string err_path = std::string(temp) + "keyurl-command-err.txt";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  auto create = [&](const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       CREATE_ALWAYS, 0, nullptr);
  };

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  HANDLE out_file = INVALID_HANDLE_VALUE, err_file = INVALID_HANDLE_VALUE, in = INVALID_HANDLE_VALUE;
  HANDLE pipe_read = nullptr, pipe_write = nullptr;
  if (output == Output::kConsole) {
    // As a shell in a console starts a program: its three streams are the
    // console's.
    in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inherit, OPEN_EXISTING, 0, nullptr);
    out_file = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out_file;
    startup.hStdError = out_file;
  } else {
    in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                     0, nullptr);
    err_file = create(err_path);
    if (output == Output::kFiles) {
      out_file = create(out_path);
    } else {
      CreatePipe(&pipe_read, &pipe_write, &inherit, 0);
      SetHandleInformation(pipe_read, HANDLE_FLAG_INHERIT, 0);
    }
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = output == Output::kFiles ? out_file : pipe_write;
    startup.hStdError = err_file;
  }
  PROCESS_INFORMATION process{};
  // In a directory with files in it, where an argument "*" would match.
  const std::string directory = ProgramDirectory();
  // The arguments are UTF-8 and go as UTF-16, as a shell passes what it was
  // typed: a character the ANSI code page lacks reaches the program whole.
  std::wstring wide_line = WideFromUtf8(line);
  STARTUPINFOW startup_w{};
  startup_w.cb = sizeof startup_w;
  startup_w.dwFlags = startup.dwFlags;
  startup_w.hStdInput = startup.hStdInput;
  startup_w.hStdOutput = startup.hStdOutput;
  startup_w.hStdError = startup.hStdError;
  const BOOL started = CreateProcessW(nullptr, wide_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      WideFromUtf8(directory).c_str(), &startup_w, &process);
  for (HANDLE h : {in, out_file, err_file, pipe_write})
    if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
  if (!started) {
    if (pipe_read != nullptr) CloseHandle(pipe_read);
    run.err = "CreateProcess failed for: " + line;
    return run;
  }
  if (pipe_read != nullptr) {
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(pipe_read, chunk, sizeof chunk, &got, nullptr) && got > 0) run.out.append(chunk, got);
    CloseHandle(pipe_read);
  }
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &run.status);
  } else {
    TerminateProcess(process.hProcess, 0xFFFFFFFF);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (output == Output::kFiles) run.out = ReadWholeFile(out_path);
  if (output != Output::kConsole) run.err = ReadWholeFile(err_path);
  return run;
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The lines of text, without their "\r\n" or "\n".
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

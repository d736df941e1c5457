// Writing one key of many (set --all, set --serial, watch): the write of one
// key by its path, and what is said of it, as a line for people, as a JSON
// object, and the summary at the end.
#pragma once

#include <string>

#include "cli/machine.h"
#include "cli/options.h"

// Why a write failed, as far as the command can tell: a stable code of
// error_code:: and a sentence.
struct NotStored {
  const char* code = nullptr;
  std::string sentence;
};
// path empty: discovery was asked to find the key.
NotStored WhyNotStored(const Options& options, const char* path);

// One key's write and what came of it.
struct KeyWrite {
  std::string path;
  KeyPlace place;
  bool stored = false;
  std::string message;  // the library's message, code page 936
  NotStored why;        // when not stored
};

// Writes the web address into the key at path (the library takes and
// releases the key lock itself), with nothing shown: the caller says what
// came of it.
KeyWrite WriteKeyAt(const Options& options, const std::string& path, const KeyPlace& place);

// What tells this key from another in a line: "/dev/hidraw3  serial K1  bus ...".
std::string KeyWords(const std::string& path, const KeyPlace& place);
// "stored  /dev/hidraw3  serial K1  bus ...: 设置成功。" for the terminal,
// control characters escaped; a failure adds why.
std::string KeyWriteLine(const KeyWrite& write);
// The key's JSON object without its braces: device, serial, bus, stored,
// message, url and url_hex, and error and error_message when not stored.
std::string KeyWriteJsonMembers(const KeyWrite& write, const Options& options);

// "3 of 3 keys stored".
std::string SummaryLine(long stored, long written);
// {"keys_stored":N,"keys_failed":F}
std::string SummaryJson(long stored, long failed);

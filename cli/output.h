// What every command of keyurl and keyurl-virtual prints with: its exit
// statuses, lines on the terminal, the key's messages, JSON pieces.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

constexpr int kExitStored = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// One line of the program's own text.
void Say(std::FILE* stream, const std::string& text);
// A line that carries text from outside (paths, a device's serial number and
// bus path, what the system said): its control characters escaped.
void SayShown(std::FILE* stream, const std::string& text);
// One of the library's messages (code page 936) as the terminal shows text.
std::string MessageForTerminal(const std::string& cp936);
std::string MessageAsUtf8(const std::string& cp936);

// "keyurl: <error>" and where to read more; the usage exit status.
int UsageError(const std::string& error);
// "keyurl: <error>"; the failure exit status.
int Failed(const std::string& error);

std::string JsonArray(const std::vector<std::string>& items);
std::string JsonStrings(const std::vector<std::string>& items);
// The stored bytes as text ("url", U+FFFD for a byte that is no CP936
// character) and always as hex ("url_hex"), which says exactly what the key
// holds.
std::string JsonUrlMembers(const std::string& name, const std::string& bytes);

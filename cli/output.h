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
// Text with no newline after it, flushed: a status line rewritten in place.
void SayPart(std::FILE* stream, const std::string& text);
// That text, escaped as SayShown escapes it, to put in a line with the
// program's own words.
std::string ShownText(const std::string& text);
// One of the library's messages (code page 936) as the terminal shows text.
std::string MessageForTerminal(const std::string& cp936);
std::string MessageAsUtf8(const std::string& cp936);

// The stable codes of --json's "error" member, which scripts test; the
// sentence beside it ("error_message") may change.
namespace error_code {
constexpr const char* kUsage = "usage";                  // wrong usage; exit status 2
constexpr const char* kTooLong = "too_long";             // over the 165 bytes the key holds
constexpr const char* kNoLock = "no_lock";               // the key lock cannot be had
constexpr const char* kNoKey = "no_key";                 // discovery found no key
constexpr const char* kPermission = "permission_denied"; // a key the user may not open
constexpr const char* kNoKeyAtDevice = "no_key_at_device";  // --device names no key
constexpr const char* kRefused = "refused";              // the key refused or stopped answering
constexpr const char* kKeyFile = "key_file";             // the virtual key's file failed
constexpr const char* kNoKeyFile = "no_key_file";        // show: there is no key file
constexpr const char* kNoSuchSerial = "no_such_serial";  // --serial: no key has it
constexpr const char* kSeveralWithSerial = "several_with_serial";  // --serial: more than one has it
constexpr const char* kLogFile = "log_file";             // watch --log: the file cannot be kept
constexpr const char* kWatch = "watch";                  // watch: the keys cannot be watched
}  // namespace error_code

// A usage error: "keyurl: <error>" and where to read more on standard
// error, or with --json one object on standard output; the usage exit
// status.
int UsageError(bool json, const std::string& error);
// A failure: "keyurl: <error>" on standard error, or with --json one object
// on standard output; the failure exit status.
int Failed(bool json, const char* code, const std::string& error);
// The members "error" and "error_message" of a failure's JSON object.
std::string JsonErrorMembers(const char* code, const std::string& error);
std::string JsonErrorObject(const char* code, const std::string& error);
// {members}, made piece by piece (MinGW's GCC 12 warns falsely, -Wrestrict,
// on "{" + std::string + "}" once it is inlined).
std::string JsonObject(const std::string& members);

// text as one word of a POSIX shell's command line, quoted when it needs
// to be, for hints that repeat what the user gave.
std::string ShellWord(const std::string& text);

std::string JsonArray(const std::vector<std::string>& items);
std::string JsonStrings(const std::vector<std::string>& items);
// The stored bytes as text ("url", U+FFFD for a byte that is no CP936
// character) and always as hex ("url_hex"), which says exactly what the key
// holds.
std::string JsonUrlMembers(const std::string& name, const std::string& bytes);

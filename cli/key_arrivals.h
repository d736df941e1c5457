// What watch waits for: a key plugged in, a key pulled out, and the user's
// stop (Ctrl-C). Linux: inotify on /dev and a signalfd in one poll;
// Windows: the key list a few times a second and a console control handler.
#pragma once

#include <string>

struct Arrival {
  enum Kind {
    kKey,      // a node of the key's IDs appeared, or may open now
    kGone,     // the node at path went away
    kStop,     // Ctrl-C or a termination signal
    kTimeout,  // nothing within the time asked for
    kFailed,   // the keys cannot be watched any more (error says why)
  };
  Kind kind = kTimeout;
  std::string path;
  std::string error;
};

// Starts watching; the keys plugged in already come first, as arrivals.
// From here on Ctrl-C and termination signals are only taken as an
// arrival, between writes, never in the middle of one. False with a
// sentence when the keys cannot be watched.
bool StartArrivals(std::string* error);
// The next arrival; waits at most timeout_ms (-1: as long as it takes).
Arrival NextArrival(int timeout_ms);
void StopArrivals();

// The time now, in UTC, ISO 8601: "2026-12-13T15:40:00Z".
std::string UtcNow();
// Whether standard output is a terminal (where a status line is rewritten).
bool OutputIsTerminal();

// watch --log: the file every key's result is appended to, a line each.
// False with a sentence when it cannot be opened, or is not a plain file
// this user alone may change.
bool OpenWatchLog(const std::string& name, std::string* error);
// One whole line in one write, on the disk before it returns.
bool AppendWatchLog(const std::string& line, std::string* error);
void CloseWatchLog();

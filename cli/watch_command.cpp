// keyurl watch URL: a bench where keys are plugged in one after another.
// Each key that appears is written once, by the path it appeared at (no
// search of all keys per key), and a line says what came of it; the run ends
// with Ctrl-C or after --count keys, with the summary.
#include <map>
#include <set>
#include <string>

#include "cli/commands.h"
#include "cli/json.h"
#include "cli/key_arrivals.h"
#include "cli/key_writes.h"
#include "cli/output.h"
#include "export/keyurl_internal.h"

namespace {

// A node the user may not open yet: udev gives a new node its group and
// mode a moment after the kernel made it, and says so with an attribute
// change, which brings the node back as an arrival. One that still cannot
// be opened after this long is written anyway, and fails with the reason.
constexpr int kPermissionWaitMs = 3000;
constexpr int kPermissionStepMs = 250;

// Only this node is opened: the others are as they were.
bool MayOpen(const std::string& path) { return KeyNodeAccess(path) != NodeAccess::kDenied; }

// What tells one key from another across plugs: its serial number, or for
// a key without one, the port it is plugged into.
std::string Identity(const KeyPlace& place) {
  return place.serial.empty() ? "bus " + place.bus : "serial " + place.serial;
}

struct Run {
  const Options& options;
  bool terminal = false;
  long stored = 0;
  long failed = 0;
  std::size_t status_width = 0;
  std::set<std::string> stored_keys;       // Identity() of each key stored in this run
  std::set<std::string> handled_paths;     // nodes written or skipped, until they go away
  std::map<std::string, int> waiting;      // nodes not yet open to us: ms waited
};

void ClearStatus(Run* run) {
  if (run->status_width == 0) return;
  std::string blank = "\r";
  blank.append(run->status_width, ' ');
  blank += '\r';
  SayPart(stdout, blank);
  run->status_width = 0;
}

void ShowStatus(Run* run) {
  if (!run->terminal) return;
  ClearStatus(run);
  const std::string status = std::to_string(run->stored) + " stored, " + std::to_string(run->failed) +
                             " failed; plug in the next key (Ctrl-C stops)";
  SayPart(stdout, status);
  run->status_width = status.size();
}

void SayLine(Run* run, const std::string& line) {
  ClearStatus(run);
  Say(stdout, line);
  std::fflush(stdout);
}

void Skip(Run* run, const std::string& path, const KeyPlace& place) {
  const std::string time = UtcNow();
  if (run->options.json) {
    std::string members = "\"time\":\"";
    members += time;
    members += "\",";
    members += JsonBytesMember("device", path);
    members += ',';
    members += JsonBytesMember("serial", place.serial);
    members += ',';
    members += JsonBytesMember("bus", place.bus);
    members += ",\"skipped\":true";
    SayLine(run, JsonObject(members));
  } else {
    SayLine(run, time + "  skipped  " + ShownText(KeyWords(path, place)) +
                     ": stored already in this run (--again writes it again)");
  }
}

// False when the log could not keep the line: the run stops there, as a
// key written without its line in the log would be one the log does not
// know.
bool Write(Run* run, const std::string& path, std::string* error) {
  const KeyPlace place = MachineKeyPlace(path);
  run->handled_paths.insert(path);
  if (run->stored_keys.count(Identity(place)) != 0 && !run->options.again) {
    Skip(run, path, place);
    return true;
  }
  const KeyWrite write = WriteKeyAt(run->options, path, place);
  (write.stored ? run->stored : run->failed) += 1;
  if (write.stored) run->stored_keys.insert(Identity(place));
  const std::string time = UtcNow();
  std::string members = "\"time\":\"";
  members += time;
  members += "\",";
  members += KeyWriteJsonMembers(write, run->options);
  const std::string json = JsonObject(members);
  // The log has the line before the terminal does: what is said was kept.
  if (!run->options.log.empty() && !AppendWatchLog(json, error)) return false;
  SayLine(run, run->options.json ? json : time + "  " + KeyWriteLine(write));
  return true;
}

}  // namespace

int WatchCommand(const Options& options) {
  std::string error;
  if (!MachineStart(options, &error)) return Failed(options.json, error_code::kKeyFile, error);
  if (!options.log.empty() && !OpenWatchLog(options.log, &error))
    return Failed(options.json, error_code::kLogFile, error);
  if (!StartArrivals(&error)) {
    CloseWatchLog();
    return Failed(options.json, error_code::kWatch, error);
  }
  Run run{options, false, 0, 0, 0, {}, {}, {}};
  run.terminal = !options.json && OutputIsTerminal();
  if (!options.json && !run.terminal) {
    Say(stdout, "Waiting for keys; Ctrl-C stops.");
    std::fflush(stdout);
  }
  ShowStatus(&run);
  bool broken = false;
  const char* broken_code = error_code::kLogFile;
  while (options.count == 0 || run.stored + run.failed < options.count) {
    const Arrival arrival = NextArrival(run.waiting.empty() ? -1 : kPermissionStepMs);
    if (arrival.kind == Arrival::kStop) break;
    if (arrival.kind == Arrival::kFailed) {
      broken = true;
      broken_code = error_code::kWatch;
      error = arrival.error;
      break;
    }
    if (arrival.kind == Arrival::kGone) {
      // Pulled out: plugged in again, it is a new arrival.
      run.handled_paths.erase(arrival.path);
      run.waiting.erase(arrival.path);
      continue;
    }
    std::vector<std::string> ready;
    if (arrival.kind == Arrival::kTimeout) {
      for (auto entry = run.waiting.begin(); entry != run.waiting.end();) {
        entry->second += kPermissionStepMs;
        if (MayOpen(entry->first) || entry->second >= kPermissionWaitMs) {
          ready.push_back(entry->first);
          entry = run.waiting.erase(entry);
        } else {
          ++entry;
        }
      }
    } else if (run.handled_paths.count(arrival.path) == 0) {
      if (MayOpen(arrival.path)) {
        run.waiting.erase(arrival.path);
        ready.push_back(arrival.path);
      } else {
        run.waiting.emplace(arrival.path, 0);
      }
    }
    for (const std::string& path : ready) {
      if (options.count != 0 && run.stored + run.failed >= options.count) break;
      if (!Write(&run, path, &error)) {
        broken = true;
        break;
      }
    }
    if (broken) break;
    ShowStatus(&run);
  }
  StopArrivals();
  CloseWatchLog();
  ClearStatus(&run);
  // Its sentence, if any, must not take the place of why the run broke.
  std::string finish_error;
  MachineFinish(options, run.stored > 0, &finish_error);
  if (options.json) {
    Say(stdout, broken ? JsonErrorObject(broken_code, error) : SummaryJson(run.stored, run.failed));
    if (broken) Say(stdout, SummaryJson(run.stored, run.failed));
  } else {
    if (broken) SayShown(stderr, std::string(kProgramName) + ": " + error);
    Say(stdout, SummaryLine(run.stored, run.stored + run.failed));
  }
  return !broken && run.failed == 0 ? kExitStored : kExitFailed;
}

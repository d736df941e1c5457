// Keys as they are plugged in, on Linux: inotify on /dev for hidraw nodes
// and a signalfd for SIGINT and SIGTERM, in one poll. Nothing runs while
// nothing happens, and a signal is read only here, between writes: it is
// blocked for the rest of the run, so it never cuts a write short and the
// key lock is always released by the write that took it.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>

#include "cli/key_arrivals.h"
#include "export/keyurl_internal.h"
#include "posix/descriptors.h"
#include "posix/unique_fd.h"

namespace {

keyurl_posix::UniqueFd changes;  // inotify on <root>/dev
keyurl_posix::UniqueFd signals;  // signalfd of SIGINT and SIGTERM
std::deque<Arrival> queued;

// N of a name "hidrawN"; -1 for any other name.
long HidrawNumber(const char* name) {
  if (std::strncmp(name, "hidraw", 6) != 0 || name[6] == '\0') return -1;
  long number = 0;
  for (const char* c = name + 6; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || number > 100000) return -1;
    number = number * 10 + (*c - '0');
  }
  return number;
}

// <root>/dev, as the sentences name it.
std::string DeviceDirectory() {
  std::string directory = KeyNodeDirectory();
  if (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  return directory;
}

void QueueKeysThere() {
  for (const std::string& path : KeyNodes()) queued.push_back({Arrival::kKey, path, ""});
}

void TakeChanges() {
  alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + 256)];
  for (;;) {
    const ssize_t got = read(changes.get(), buffer, sizeof buffer);
    if (got <= 0) return;  // EAGAIN: all taken
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        // Events were lost: every key there is comes again; those handled
        // already are known by their paths.
        QueueKeysThere();
        continue;
      }
      if ((event->mask & IN_IGNORED) != 0) {
        queued.push_back({Arrival::kFailed, "", "The directory " + DeviceDirectory() + " is gone."});
        continue;
      }
      if (event->len == 0) continue;
      const long number = HidrawNumber(event->name);
      if (number < 0) continue;
      const std::string path = KeyNodeDirectory() + event->name;
      if ((event->mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
        queued.push_back({Arrival::kGone, path, ""});
      } else if (HidrawNodeIsKey(static_cast<unsigned>(number))) {
        queued.push_back({Arrival::kKey, path, ""});
      }
    }
  }
}

}  // namespace

bool StartArrivals(std::string* error) {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  // Blocked for the rest of the run: from here on they are only read.
  sigprocmask(SIG_BLOCK, &stops, nullptr);
  signals.Reset(keyurl_posix::AboveStandardStreams(signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK)));
  changes.Reset(keyurl_posix::AboveStandardStreams(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)));
  const std::string dev = DeviceDirectory();
  if (!signals.valid() || !changes.valid() ||
      inotify_add_watch(changes.get(), dev.c_str(),
                        IN_CREATE | IN_ATTRIB | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ONLYDIR |
                            IN_DONT_FOLLOW) < 0) {
    *error = "The keys cannot be watched: " + dev + ": " + std::strerror(errno) + ".";
    StopArrivals();
    return false;
  }
  // Watched first, listed after: a key plugged in between is not missed
  // (if it is seen twice, the second is known by its path).
  QueueKeysThere();
  return true;
}

Arrival NextArrival(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pollfd waits[2] = {{signals.get(), POLLIN, 0}, {changes.get(), POLLIN, 0}};
    // What has been read comes first, but a stop is looked for each time.
    int wait = 0;
    if (queued.empty() && timeout_ms >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    } else if (queued.empty()) {
      wait = -1;
    }
    const int ready = poll(waits, 2, wait);
    if (ready < 0 && errno != EINTR) {
      return {Arrival::kFailed, "", std::string("The keys cannot be watched: ") + std::strerror(errno) + "."};
    }
    if (ready > 0 && (waits[0].revents & POLLIN) != 0) {
      signalfd_siginfo info;
      if (read(signals.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) return {Arrival::kStop, "", ""};
    }
    if (ready > 0 && (waits[1].revents & POLLIN) != 0) TakeChanges();
    if (!queued.empty()) {
      Arrival next = queued.front();
      queued.pop_front();
      return next;
    }
    if (timeout_ms >= 0 && std::chrono::steady_clock::now() >= deadline) return {Arrival::kTimeout, "", ""};
  }
}

void StopArrivals() {
  // The signals stay blocked: one pending now would end the program before
  // it said its summary.
  changes.Reset();
  signals.Reset();
  queued.clear();
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

bool OutputIsTerminal() { return isatty(1) == 1; }

// keyurl-gadget: the key model presented as a real USB HID key through this
// machine's USB device controller, until SIGINT or SIGTERM.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <string>

#include "gadget/ep0_events.h"
#include "gadget/gadget_options.h"
#include "gadget/instance_names.h"
#include "gadget/usb_gadget.h"
#include "programs/common/key_file.h"
#include "posix/descriptors.h"
#include "programs/common/software_key.h"
#include "programs/common/terminal_safe.h"

namespace {

constexpr int kExitStopped = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

long ReadFd(void* context, void* buffer, std::size_t length) {
  ssize_t n = read(*static_cast<int*>(context), buffer, length);
  return n < 0 ? -errno : n;
}

long WriteFd(void* context, const void* buffer, std::size_t length) {
  ssize_t n = write(*static_cast<int*>(context), buffer, length);
  return n < 0 ? -errno : n;
}

// Errors name paths, UDCs and what the system said: printed with their
// control characters escaped.
void Say(const std::string& text) {
  std::fprintf(stderr, "keyurl-gadget: %s\n", TerminalSafe(text, false).c_str());
  std::fflush(stderr);
}

int Fail(const std::string& error) {
  Say(error);
  return kExitFailed;
}

// Run as root, the key (and its write password) is kept where only root
// reaches it; the directory is made, for root alone, when missing.
constexpr const char* kRootStateDir = "/var/lib/keyurl-gadget";

// Held from here until the gadget stops, since the key is saved as the host
// writes it: keyurl-virtual on the same file, or a second gadget given the
// same serial, fails instead of saving over it.
bool LoadKey(const GadgetOptions& options, GadgetKey* gadget, std::string* error) {
  const std::string default_file =
      geteuid() == 0 ? DefaultKeyFileFor(kRootStateDir, options.serial) : "";
  if (!LoadSoftwareKey(options, default_file, KeyFileHolding::kWholeRun, &gadget->key_file,
                       &gadget->key, error)) {
    return false;
  }
  // The file holds the type and password from the start, as keyurl-virtual keeps them.
  return KeyFileSave(gadget->key_file, gadget->key, error);
}

// Serves ep0 until a signal asks to stop. False when ep0 failed.
bool Serve(UsbGadget* usb, GadgetKey* gadget, int signals, std::string* error) {
  Ep0Port port;
  port.context = &usb->ep0;
  port.read = ReadFd;
  port.write = WriteFd;
  for (;;) {
    pollfd fds[2] = {{signals, POLLIN, 0}, {usb->ep0, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      *error = std::string("poll failed: ") + std::strerror(errno) + ".";
      return false;
    }
    if (fds[0].revents & POLLIN) return true;
    if (fds[1].revents & POLLIN) {
      if (!ServeEp0Events(port, gadget, error)) return false;
    } else if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      *error = "ep0 of the FunctionFS instance went away.";
      return false;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Started with 0, 1 or 2 closed, ep0, the key file or configfs would take
  // that number, and the log would be written into them.
  if (!keyurl_posix::OpenStandardStreams()) return kExitFailed;
  // A trace piped into a reader that stops (`--trace | head`) must not end
  // the key without its teardown: the trace stops instead (ep0_events.cpp).
  signal(SIGPIPE, SIG_IGN);
  GadgetOptions options;
  std::string error;
  if (!ParseGadgetOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "keyurl-gadget: %s\n\n%s", TerminalSafe(error, false).c_str(),
                 GadgetUsageText().c_str());
    return kExitUsage;
  }
  if (options.help) {
    std::printf("%s", GadgetUsageText().c_str());
    return kExitStopped;
  }
  if (options.version) {
    std::printf("keyurl-gadget %s\n", KEYURL_VERSION);
    return kExitStopped;
  }

  // The key file is checked before anything on the system is touched: a
  // second gadget given the same key file is refused here, one on a
  // controller in use at its lock (GadgetPrepare).
  GadgetKey gadget;
  gadget.trace = options.trace;
  if (!LoadKey(options, &gadget, &error)) return Fail(error);

  // Signals are taken through a descriptor, so a stop request waits until
  // the request being served is done and never cuts a data stage short.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  int signals = keyurl_posix::AboveStandardStreams(signalfd(-1, &stop, SFD_CLOEXEC));
  if (signals < 0) return Fail(std::string("signalfd failed: ") + std::strerror(errno) + ".");

  UsbGadget usb;
  usb.udc = options.udc;
  usb.serial = options.serial;
  bool ok = GadgetPrepare(&usb, &error) && GadgetStart(&usb, &error);
  if (ok) {
    Say("ready on UDC " + usb.udc);
    ok = Serve(&usb, &gadget, signals, &error);
  }
  GadgetTearDown(&usb);
  close(signals);
  std::string save_error;
  bool saved = ReleaseSoftwareKey(gadget.key_file, gadget.key, true, &save_error);
  if (!ok) return Fail(error);
  if (!saved) return Fail(save_error);
  Say("stopped; the key's memory is in " + gadget.key_file);
  return kExitStopped;
}

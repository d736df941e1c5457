// Serving FunctionFS's ep0: its events, the control requests they carry, and
// the trace of the reports.
#include "gadget/ep0_events.h"

#include <linux/usb/functionfs.h>

#include <cerrno>
#include <cstring>

#include "gadget/control_request.h"
#include "programs/common/key_file.h"
#include "programs/common/hex_bytes.h"
#include "programs/common/terminal_safe.h"

namespace {

// FunctionFS queues at most four events; a larger read gets no more.
constexpr std::size_t kEventsPerRead = 4;

void Log(GadgetKey* gadget, const std::string& text) {
  std::fprintf(gadget->log, "keyurl-gadget: %s\n", TerminalSafe(text, false).c_str());
  std::fflush(gadget->log);
}

void Trace(GadgetKey* gadget, bool from_host, const std::uint8_t* report, std::size_t length) {
  if (!gadget->trace) return;
  std::fprintf(gadget->trace_out, "%s\n", TraceLine(from_host, report, length).c_str());
  // A reader that went away (`--trace | head`) ends the trace, not the key.
  if (std::fflush(gadget->trace_out) != 0 || std::ferror(gadget->trace_out)) {
    const int error = errno;
    gadget->trace = false;
    Log(gadget, std::string("the trace stops: its output failed (") + std::strerror(error) +
                    "); the key goes on.");
  }
}

std::string SetupText(const usb_ctrlrequest& setup) {
  return HexBytes(reinterpret_cast<const std::uint8_t*>(&setup), sizeof setup, " ");
}

// Saved at once, so the key's memory can be read while it runs, and so that
// what the host is told was written survives a restart.
bool SaveKey(void* context, const KeyModel& key) {
  auto* gadget = static_cast<GadgetKey*>(context);
  std::string error;
  if (KeyFileSave(gadget->key_file, key, &error)) {
    ++gadget->saves;
    return true;
  }
  Log(gadget, error + " The write is refused; the key's memory stays as the file holds it.");
  return false;
}

// A data or status stage whose transfer could not even be queued (the
// controller was disconnecting: ESHUTDOWN) leaves the request pending in
// FunctionFS, and the next read of ep0 would be taken as its data stage
// instead of reading events. Stalling it (I/O in the other direction) ends
// it; where it had ended already the stall is refused (ESRCH, EINVAL) or
// the host abandoned it (EIDRM), and nothing changes.
void EndPendingRequest(const Ep0Port& port, bool in) {
  std::uint8_t unused = 0;
  if (in) {
    port.read(port.context, &unused, 0);
  } else {
    port.write(port.context, &unused, 0);
  }
}

void ServeSetup(const Ep0Port& port, GadgetKey* gadget, const usb_ctrlrequest& setup) {
  Ep0Plan plan = PlanControlRequest(setup, &gadget->key);
  const bool in = (setup.bRequestType & USB_DIR_IN) != 0;
  long result = 0;
  switch (plan.stage) {
    case Ep0Stage::kSend:
      // The line goes out before the answer does, so that whoever reads the
      // trace once the host has its answer finds the line there; should the
      // host not take it after all, the log says so below.
      if (plan.report) Trace(gadget, false, plan.data.data(), plan.data.size());
      result = port.write(port.context, plan.data.data(), plan.data.size());
      break;
    case Ep0Stage::kReceive: {
      std::uint8_t data[KEY_MAX_SET_REPORT];
      result = port.read(port.context, data, plan.receive);
      if (result < 0) break;
      const std::size_t received = static_cast<std::size_t>(result);
      Trace(gadget, true, data, received);
      TakeRequestReport(&gadget->key, data, received, SaveKey, gadget);
      break;
    }
    case Ep0Stage::kAcknowledge:
      result = port.read(port.context, nullptr, 0);
      break;
    case Ep0Stage::kStall: {
      std::uint8_t unused = 0;
      result = in ? port.read(port.context, &unused, 0) : port.write(port.context, &unused, 0);
      if (gadget->trace) Log(gadget, "stalled request " + SetupText(setup));
      // The stall itself is reported as EL2HLT.
      if (result == -EL2HLT) result = 0;
      break;
    }
  }
  // EIDRM: the host abandoned the request (a newer one or a reset came
  // first); anything else means the host or the controller went away. The
  // next event says which, so neither ends the key.
  if (result < 0 && gadget->trace) {
    Log(gadget, "request " + SetupText(setup) + " not completed: " + std::strerror(static_cast<int>(-result)));
  }
  if (result < 0 && result != -EIDRM && plan.stage != Ep0Stage::kStall) EndPendingRequest(port, in);
}

}  // namespace

std::string TraceLine(bool from_host, const std::uint8_t* report, std::size_t length) {
  std::string line = from_host ? ">" : "<";
  if (length > 0) {
    line += ' ';
    line += HexBytes(report, length, " ");
  }
  return line;
}

bool ServeEp0Events(const Ep0Port& port, GadgetKey* gadget, std::string* error) {
  usb_functionfs_event events[kEventsPerRead];
  long result = port.read(port.context, events, sizeof events);
  // EL2HLT: a request to the host was still pending when we read (its answer
  // could not go out: the key was unplugged under it), so the kernel stalled
  // it in place of an event. The key goes on with the next request.
  if (result == -EINTR || result == -EAGAIN || result == -EIDRM || result == -EL2HLT) return true;
  // A transfer error can only come from an OUT request left pending, its
  // data stage taken by this read; the controller or the host went away
  // under it. The request is ended and the key goes on.
  if (result == -ESHUTDOWN || result == -ECONNRESET) {
    EndPendingRequest(port, false);
    return true;
  }
  if (result < 0) {
    *error = std::string("Reading events from ep0 failed: ") + std::strerror(static_cast<int>(-result)) + ".";
    return false;
  }
  const std::size_t count = static_cast<std::size_t>(result) / sizeof events[0];
  for (std::size_t i = 0; i < count; ++i) {
    switch (events[i].type) {
      case FUNCTIONFS_BIND: Log(gadget, "bound to the USB device controller"); break;
      case FUNCTIONFS_UNBIND:
        gadget->enabled = false;
        Log(gadget, "unbound from the USB device controller");
        break;
      case FUNCTIONFS_ENABLE:
        gadget->enabled = true;
        Log(gadget, "configured by the host");
        break;
      case FUNCTIONFS_DISABLE:
        gadget->enabled = false;
        Log(gadget, "deconfigured by the host");
        break;
      case FUNCTIONFS_SETUP: ServeSetup(port, gadget, events[i].u.setup); break;
      default: break;  // suspend and resume change nothing for the key
    }
  }
  return true;
}

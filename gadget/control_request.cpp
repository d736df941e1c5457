// The key's answers to the control requests on endpoint 0.
#include "gadget/control_request.h"

#include <endian.h>
#include <linux/hid.h>

#include <cstring>
#include <utility>

#include "gadget/usb_descriptors.h"

namespace {

// FunctionFS numbers the function's interfaces from 0, and the key has only this one.
constexpr std::uint8_t kKeyInterface = 0;
constexpr std::uint8_t kStandardToInterfaceIn = USB_DIR_IN | USB_TYPE_STANDARD | USB_RECIP_INTERFACE;
constexpr std::uint8_t kClassToInterfaceIn = USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE;
constexpr std::uint8_t kClassToInterfaceOut = USB_DIR_OUT | USB_TYPE_CLASS | USB_RECIP_INTERFACE;

// HID report types in the high byte of a report request's wValue.
constexpr std::uint8_t kReportTypeFeature = 3;

// Data longer than the host's wLength is cut to it, and shorter data goes out whole. For example,
// a 50-byte descriptor requested with wLength 9 sends its first 9 bytes.
Ep0Plan Send(std::vector<std::uint8_t> data, std::uint16_t length, bool report) {
  Ep0Plan plan;
  plan.stage = Ep0Stage::kSend;
  if (data.size() > length) data.resize(length);
  plan.data = std::move(data);
  plan.report = report;
  return plan;
}

// A default Ep0Plan has stage kStall.
Ep0Plan Stall() { return Ep0Plan{}; }

Ep0Plan GetDescriptor(std::uint8_t type, std::uint8_t index, std::uint16_t length) {
  // There is only one descriptor of each kind, so any index other than 0 is stalled.
  if (index != 0) return Stall();
  if (type == HID_DT_REPORT) return Send(KeyReportDescriptor(), length, false);
  if (type == HID_DT_HID) return Send(KeyHidDescriptor(), length, false);
  return Stall();
}

Ep0Plan GetAnswer(KeyModel* key, std::uint16_t length) {
  // The first byte is the report ID. KeyModelAnswer fills the rest, and if it fails the request is
  // stalled.
  std::vector<std::uint8_t> report(KEY_REPORT_LENGTH, 0);
  report[0] = KEY_REPORT_ANSWER;
  if (!KeyModelAnswer(key, report.data(), report.size())) return Stall();
  return Send(std::move(report), length, true);
}

Ep0Plan SetRequest(std::uint16_t length) {
  // The receive length never exceeds KEY_MAX_SET_REPORT, the size of the buffer the data stage is
  // read into.
  if (length == 0 || length > KEY_MAX_SET_REPORT) return Stall();
  Ep0Plan plan;
  plan.stage = Ep0Stage::kReceive;
  plan.receive = length;
  plan.report = true;
  return plan;
}

}  // namespace

Ep0Plan PlanControlRequest(const usb_ctrlrequest& setup, KeyModel* key) {
  // The SETUP packet's fields are little-endian on the wire.
  const std::uint16_t value = le16toh(setup.wValue);
  const std::uint16_t index = le16toh(setup.wIndex);
  const std::uint16_t length = le16toh(setup.wLength);
  const std::uint8_t value_high = static_cast<std::uint8_t>(value >> 8);
  const std::uint8_t value_low = static_cast<std::uint8_t>(value);
  // Only the low byte of wIndex is the interface. For example, wIndex 0x0100 counts as interface
  // 0.
  if ((index & 0xFF) != kKeyInterface) return Stall();

  if (setup.bRequestType == kStandardToInterfaceIn && setup.bRequest == USB_REQ_GET_DESCRIPTOR) {
    return GetDescriptor(value_high, value_low, length);
  }
  if (setup.bRequestType == kClassToInterfaceIn && setup.bRequest == HID_REQ_GET_REPORT) {
    if (value_high == kReportTypeFeature && value_low == KEY_REPORT_ANSWER && length > 0) {
      return GetAnswer(key, length);
    }
    return Stall();
  }
  if (setup.bRequestType == kClassToInterfaceOut && setup.bRequest == HID_REQ_SET_REPORT) {
    if (value_high == kReportTypeFeature && value_low == KEY_REPORT_REQUEST) return SetRequest(length);
    return Stall();
  }
  // SET_IDLE has no data stage, so a nonzero wLength is stalled.
  if (setup.bRequestType == kClassToInterfaceOut && setup.bRequest == HID_REQ_SET_IDLE &&
      length == 0) {
    // The key sends no input reports, so any idle rate is as good as another.
    Ep0Plan plan;
    plan.stage = Ep0Stage::kAcknowledge;
    return plan;
  }
  return Stall();
}

RequestOutcome TakeRequestReport(KeyModel* key, const std::uint8_t* data, std::size_t length,
                                 KeepMemory keep, void* context) {
  RequestOutcome outcome;
  std::uint8_t before[KEY_MODEL_MEMORY];
  // A snapshot of the memory, so that a change can be detected and undone.
  std::memcpy(before, key->memory, sizeof before);
  outcome.taken = KeyModelRequest(key, data, length);
  outcome.memory_changed = std::memcmp(before, key->memory, sizeof before) != 0;
  // keep is consulted only when the memory changed. With no keep function, every change stands.
  if (outcome.memory_changed && keep != nullptr && !keep(context, *key)) {
    std::memcpy(key->memory, before, sizeof before);
    // The answer becomes a refusal only after the memory is restored, so the host reads the
    // refusal for a write that did not happen.
    KeyModelRefuseLast(key);
    outcome.memory_changed = false;
    outcome.refused_unkept = true;
  }
  return outcome;
}

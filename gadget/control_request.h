// The key's answers to the control requests a host sends to its interface on
// endpoint 0: the report and HID descriptors, the request report
// (SET_REPORT of feature report 2), the answer report (GET_REPORT of feature
// report 1) and SET_IDLE. Pure: the caller does the I/O on ep0.
#pragma once

#include <linux/usb/ch9.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "keymodel/key_model.h"

enum class Ep0Stage {
  kSend,         // IN data stage: write `data` to ep0
  kReceive,      // OUT data stage: read `receive` bytes from ep0, then TakeRequestReport
  kAcknowledge,  // no data stage: a zero-length read on ep0 completes the status stage
  kStall,        // I/O in the wrong direction makes ep0 stall the request
};

struct Ep0Plan {
  Ep0Stage stage = Ep0Stage::kStall;
  std::vector<std::uint8_t> data;  // kSend: already cut to the host's wLength
  std::size_t receive = 0;         // kReceive
  bool report = false;             // the data stage carries one of the key's reports
};

// Decides what to do with one SETUP packet. The SETUP's wIndex is the
// interface number as the function knows it (FunctionFS maps it), so the
// key's interface is 0. GET_REPORT asks the key model for its answer here.
Ep0Plan PlanControlRequest(const usb_ctrlrequest& setup, KeyModel* key);

struct RequestOutcome {
  bool taken = false;           // it was a request report and the key answered it
  bool memory_changed = false;  // the key's memory differs afterwards
  bool refused_unkept = false;  // it changed the memory, which could not be kept
};

// Keeps the key's memory once a request has changed it (the gadget saves its
// key file); false when it could not be kept.
using KeepMemory = bool (*)(void* context, const KeyModel& key);

// The data of a SET_REPORT that PlanControlRequest asked to receive. A write
// is acknowledged only once it is kept: when keep fails, the memory goes
// back to what it was before the request and the key's answer is a refusal,
// so the host's write fails instead of being lost when the key restarts.
RequestOutcome TakeRequestReport(KeyModel* key, const std::uint8_t* data, std::size_t length,
                                 KeepMemory keep = nullptr, void* context = nullptr);

// The largest SET_REPORT the key reads; a longer one is stalled rather than
// read in part.
constexpr std::size_t KEY_MAX_SET_REPORT = 64;

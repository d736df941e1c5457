// The key's answers to control requests on ep0: which requests it serves,
// what it sends, what it reads, and that everything else is stalled; and the
// request and answer reports going through the key model.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gadget/control_request.h"
#include "gadget/usb_descriptors.h"
#include "tests/gadget/key_reports.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace gadget_test;

// Gives each Ep0Stage a word so that a failed EXPECT_STREQ prints names rather than enum values;
// "?" covers any value outside the four cases, since the switch has no default.
const char* StageName(Ep0Stage stage) {
  switch (stage) {
    case Ep0Stage::kSend: return "send";
    case Ep0Stage::kReceive: return "receive";
    case Ep0Stage::kAcknowledge: return "acknowledge";
    case Ep0Stage::kStall: return "stall";
  }
  return "?";
}

// One row of the table: a SETUP packet and the plan PlanControlRequest must make for it. sent is
// checked only when stage is kSend and receive only when it is kReceive, so the other rows leave
// them empty and zero.
struct RequestCase {
  const char* name;
  usb_ctrlrequest setup;
  Ep0Stage stage;
  Bytes sent;           // kSend: the exact bytes
  std::size_t receive;  // kReceive
};

// Takes the first n bytes of b; n must not exceed b.size(), as with the 9 bytes of the report
// descriptor taken below.
Bytes Prefix(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + n); }

// The expected descriptor bytes come from the same functions the key serves them from. SET_REPORT
// of feature 2 is received at the wLength asked (21 or 13), but stalls at 0 or 65. Every request
// that is not served must plan kStall, including GET_REPORT of the request report and a GET_REPORT
// of the answer with no data.
std::vector<RequestCase> Cases() {
  const Bytes report = KeyReportDescriptor();
  const Bytes hid = KeyHidDescriptor();
  return {
      // usbhid and Windows read the report descriptor with a wLength of its
      // size or more; a shorter wLength gets the start of it.
      {"report descriptor", ControlSetup(0x81, 0x06, 0x2200, 0, 0x00FF), Ep0Stage::kSend, report, 0},
      {"report descriptor, short wLength", ControlSetup(0x81, 0x06, 0x2200, 0, 9), Ep0Stage::kSend,
       Prefix(report, 9), 0},
      {"HID descriptor", ControlSetup(0x81, 0x06, 0x2100, 0, 9), Ep0Stage::kSend, hid, 0},
      {"physical descriptor", ControlSetup(0x81, 0x06, 0x2300, 0, 64), Ep0Stage::kStall, {}, 0},
      {"report descriptor 1", ControlSetup(0x81, 0x06, 0x2201, 0, 64), Ep0Stage::kStall, {}, 0},
      {"report descriptor of another interface", ControlSetup(0x81, 0x06, 0x2200, 1, 64),
       Ep0Stage::kStall, {}, 0},
      {"device descriptor", ControlSetup(0x80, 0x06, 0x0100, 0, 18), Ep0Stage::kStall, {}, 0},

      {"SET_REPORT feature 2", SetRequestReport(), Ep0Stage::kReceive, {}, 21},
      {"SET_REPORT feature 2, 13 bytes", SetRequestReport(13), Ep0Stage::kReceive, {}, 13},
      {"SET_REPORT feature 2, no data", SetRequestReport(0), Ep0Stage::kStall, {}, 0},
      {"SET_REPORT feature 2, 65 bytes", SetRequestReport(65), Ep0Stage::kStall, {}, 0},
      {"SET_REPORT feature 1", ControlSetup(0x21, 0x09, 0x0301, 0, 21), Ep0Stage::kStall, {}, 0},
      {"SET_REPORT output 2", ControlSetup(0x21, 0x09, 0x0202, 0, 21), Ep0Stage::kStall, {}, 0},
      {"SET_REPORT to an endpoint", ControlSetup(0x22, 0x09, 0x0302, 0x81, 21), Ep0Stage::kStall, {}, 0},

      {"GET_REPORT feature 2", ControlSetup(0xA1, 0x01, 0x0302, 0, 21), Ep0Stage::kStall, {}, 0},
      {"GET_REPORT input 1", ControlSetup(0xA1, 0x01, 0x0101, 0, 21), Ep0Stage::kStall, {}, 0},
      {"GET_REPORT feature 1, no data", GetAnswerReport(0), Ep0Stage::kStall, {}, 0},

      {"SET_IDLE", ControlSetup(0x21, 0x0A, 0x0000, 0, 0), Ep0Stage::kAcknowledge, {}, 0},
      {"SET_IDLE with data", ControlSetup(0x21, 0x0A, 0x0000, 0, 1), Ep0Stage::kStall, {}, 0},
      {"GET_IDLE", ControlSetup(0xA1, 0x02, 0x0000, 0, 1), Ep0Stage::kStall, {}, 0},
      {"SET_PROTOCOL", ControlSetup(0x21, 0x0B, 0x0000, 0, 0), Ep0Stage::kStall, {}, 0},
      {"GET_PROTOCOL", ControlSetup(0xA1, 0x03, 0x0000, 0, 1), Ep0Stage::kStall, {}, 0},
      {"vendor request", ControlSetup(0xC1, 0x01, 0x0301, 0, 21), Ep0Stage::kStall, {}, 0},
  };
}

// Each row gets a fresh KeyModel, so no row's planning can change what the next one sees. Whatever
// the row, planning must leave the key's request count at zero.
TEST(ControlRequests, AreServedOrStalledAsAHidKeyMust) {
  for (const RequestCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    KeyModel key;
    Ep0Plan plan = PlanControlRequest(c.setup, &key);
    EXPECT_STREQ(StageName(plan.stage), StageName(c.stage));
    if (c.stage == Ep0Stage::kSend) {
      EXPECT_EQ(plan.data, c.sent);
    }
    if (c.stage == Ep0Stage::kReceive) {
      EXPECT_EQ(plan.receive, c.receive);
      // A receive plan must also be flagged as carrying a report.
      EXPECT_TRUE(plan.report);
    }
    EXPECT_EQ(key.requests, 0u) << "planning never hands the key a request";
  }
}

// GET_REPORT of the answer: 21 bytes at most, from position 0 (over the
// report ID), as many as the host asked for when it asked for fewer.
TEST(AnswerReport, CarriesTheModelsAnswerCutToTheHostsLength) {
  // Pairs of the wLength asked and the bytes expected. For 21 and 64 the whole 21-byte answer goes
  // out (64 gives min(64, 21) = 21); for 2 and 1, only that many bytes.
  struct {
    std::uint16_t length;
    std::size_t sent;
  } lengths[] = {{21, 21}, {64, 21}, {2, 2}, {1, 1}};
  for (const auto& l : lengths) {
    SCOPED_TRACE(l.length);
    KeyModel key;
    key.type = 3;
    Bytes query = TypeQuery();
    // The type query has to be taken first, so the model has an answer to send; its byte 0 must
    // then be the type 3 set just above.
    ASSERT_TRUE(TakeRequestReport(&key, query.data(), query.size()).taken);
    Ep0Plan plan = PlanControlRequest(GetAnswerReport(l.length), &key);
    ASSERT_EQ(plan.stage, Ep0Stage::kSend);
    EXPECT_TRUE(plan.report);
    ASSERT_EQ(plan.data.size(), l.sent);
    EXPECT_EQ(plan.data[0], 3) << "the key type in byte 0, where the report ID was";
  }
}

TEST(RequestReport, BlockWriteStoresAndTheAnswerSaysSo) {
  KeyModel key;
  // Builds 02 13, the address, the length 8, the default password, then the data. The address 320
  // = 0x140 gives byte 2 = (320 >> 7) & 0xFE = 0x02 and byte 3 = 0x40.
  Bytes request = BlockWrite(320, "Kelmor6A");
  RequestOutcome outcome = TakeRequestReport(&key, request.data(), request.size());
  EXPECT_TRUE(outcome.taken);
  EXPECT_TRUE(outcome.memory_changed);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key.memory + 320), 8), "Kelmor6A");
  Ep0Plan answer = PlanControlRequest(GetAnswerReport(), &key);
  // At the default wLength of 21, the whole answer report goes out.
  ASSERT_EQ(answer.data.size(), 21u);
  EXPECT_EQ(answer.data[0], 0) << "block write: 0 in byte 0 is success";
}

// Some requests are taken yet change nothing: a wrong password, a query, and a write of the bytes
// already there. A report whose first byte is ID 1 is not taken at all.
TEST(RequestReport, ChangesOnlyWhatTheKeyStores) {
  struct {
    const char* name;
    Bytes report;
    bool taken;
    bool changed;
  } cases[] = {
      {"a wrong password", BlockWrite(320, "Kelmor6A", Bytes(8, 0x11)), true, false},
      {"the type query", TypeQuery(), true, false},
      {"bytes the memory already holds", BlockWrite(400, std::string(8, '\0')), true, false},
      {"report ID 1 in the data", Bytes{0x01, 0x05, 0, 0}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyModel key;
    // memory_changed must stay false even for reports that are taken.
    RequestOutcome outcome = TakeRequestReport(&key, c.report.data(), c.report.size());
    EXPECT_EQ(outcome.taken, c.taken);
    EXPECT_EQ(outcome.memory_changed, c.changed);
  }
}

}  // namespace

// The ep0 event sequence against a small model of FunctionFS's ep0: events
// are read in batches that end with a SETUP, whose data stage is the next
// read (OUT) or write (IN); I/O in the other direction stalls; a zero-length
// read completes a request without data.
#include <gtest/gtest.h>

#include <linux/usb/functionfs.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "gadget/ep0_events.h"
#include "programs/common/key_file.h"
#include "tests/gadget/key_reports.h"
#include "tests/support/temp_tree.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace gadget_test;

struct QueuedEvent {
  std::uint8_t type = FUNCTIONFS_SETUP;
  usb_ctrlrequest setup{};
  Bytes out_data;      // what the host sends in an OUT data stage
  int data_error = 0;  // the data stage fails with this instead
  // The data stage's transfer cannot be queued (the controller is going
  // down): it fails with this and the request stays pending.
  int queue_error = 0;
};

struct FakeEp0 {
  std::deque<QueuedEvent> queue;
  bool pending = false;
  QueuedEvent current;
  int events_error = 0;
  std::vector<std::string> log;
};

std::string Hex(const std::uint8_t* b, std::size_t n) {
  std::string s;
  char two[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, i ? " %02X" : "%02X", b[i]);
    s += two;
  }
  return s;
}

long FakeRead(void* context, void* buffer, std::size_t length) {
  auto* f = static_cast<FakeEp0*>(context);
  if (!f->pending) {
    if (f->events_error) return -f->events_error;
    if (f->queue.empty()) return -EAGAIN;
    const std::size_t room = std::min<std::size_t>(length / sizeof(usb_functionfs_event), 4);
    if (room == 0) return -EINVAL;
    auto* events = static_cast<usb_functionfs_event*>(buffer);
    std::size_t n = 0;
    while (n < room && !f->queue.empty()) {
      QueuedEvent e = f->queue.front();
      f->queue.pop_front();
      std::memset(&events[n], 0, sizeof events[n]);
      events[n].type = e.type;
      ++n;
      if (e.type == FUNCTIONFS_SETUP) {
        events[n - 1].u.setup = e.setup;
        f->pending = true;
        f->current = e;
        break;
      }
    }
    return static_cast<long>(n * sizeof(usb_functionfs_event));
  }
  if (f->current.setup.bRequestType & USB_DIR_IN) {
    f->pending = false;
    f->log.push_back("stall by read");
    return -EL2HLT;
  }
  if (f->current.queue_error) return -f->current.queue_error;
  f->pending = false;
  if (f->current.data_error) return -f->current.data_error;
  if (length == 0) {
    f->log.push_back("status");
    return 0;
  }
  const std::size_t n = std::min({length, std::size_t{le16toh(f->current.setup.wLength)},
                                  f->current.out_data.size()});
  std::memcpy(buffer, f->current.out_data.data(), n);
  f->log.push_back("read " + std::to_string(n));
  return static_cast<long>(n);
}

long FakeWrite(void* context, const void* buffer, std::size_t length) {
  auto* f = static_cast<FakeEp0*>(context);
  if (!f->pending) return -ESRCH;
  if (!(f->current.setup.bRequestType & USB_DIR_IN)) {
    f->pending = false;
    f->log.push_back("stall by write");
    return -EL2HLT;
  }
  if (f->current.queue_error) return -f->current.queue_error;
  f->pending = false;
  if (f->current.data_error) return -f->current.data_error;
  length = std::min<std::size_t>(length, le16toh(f->current.setup.wLength));
  f->log.push_back("write " + Hex(static_cast<const std::uint8_t*>(buffer), length));
  return static_cast<long>(length);
}

QueuedEvent Event(std::uint8_t type) {
  QueuedEvent e;
  e.type = type;
  return e;
}

QueuedEvent SetupEvent(const usb_ctrlrequest& setup, Bytes out_data = {}) {
  QueuedEvent e;
  e.setup = setup;
  e.out_data = std::move(out_data);
  return e;
}

// A gadget key over the fake, its trace and log in memory, its key file in
// a directory of the test's own.
class Ep0Events : public testing::Test {
 protected:
  void SetUp() override {
    trace_ = open_memstream(&trace_text_, &trace_size_);
    log_ = open_memstream(&log_text_, &log_size_);
    gadget_.key_file = tree_.path() + "/key";
    gadget_.trace = true;
    gadget_.trace_out = trace_;
    gadget_.log = log_;
    port_.context = &fake_;
    port_.read = FakeRead;
    port_.write = FakeWrite;
  }
  void TearDown() override {
    std::fclose(trace_);
    std::fclose(log_);
    std::free(trace_text_);
    std::free(log_text_);
  }

  // Serves until the fake has nothing left; every call must succeed.
  void ServeAll() {
    for (int round = 0; round < 100 && (!fake_.queue.empty() || fake_.pending); ++round) {
      std::string error;
      ASSERT_TRUE(ServeEp0Events(port_, &gadget_, &error)) << error;
    }
    ASSERT_TRUE(fake_.queue.empty());
    ASSERT_FALSE(fake_.pending) << "a SETUP was left without its data or status stage";
  }

  std::vector<std::string> TraceLines() {
    std::fflush(trace_);
    std::vector<std::string> lines;
    std::string text(trace_text_, trace_size_);
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
  std::string Log() {
    std::fflush(log_);
    return std::string(log_text_, log_size_);
  }

  TempTree tree_;
  FakeEp0 fake_;
  Ep0Port port_;
  GadgetKey gadget_;
  std::FILE* trace_ = nullptr;
  std::FILE* log_ = nullptr;
  char* trace_text_ = nullptr;
  std::size_t trace_size_ = 0;
  char* log_text_ = nullptr;
  std::size_t log_size_ = 0;
};

TEST_F(Ep0Events, RequestAndAnswerGoThroughEp0AndTheFileIsSavedAtOnce) {
  fake_.queue = {Event(FUNCTIONFS_BIND), Event(FUNCTIONFS_ENABLE),
                 SetupEvent(ControlSetup(0x21, 0x0A, 0, 0, 0)),  // SET_IDLE, as usbhid sends it
                 SetupEvent(SetRequestReport(), BlockWrite(320, "Kelmor6A")),
                 SetupEvent(GetAnswerReport())};
  ServeAll();
  ASSERT_EQ(fake_.log.size(), 3u);
  EXPECT_EQ(fake_.log[0], "status");
  EXPECT_EQ(fake_.log[1], "read 21");
  EXPECT_EQ(fake_.log[2], "write 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(TraceLines(), (std::vector<std::string>{
      "> 02 13 02 40 08 3A 7C 5E 91 3A 7C 5E 91 4B 65 6C 6D 6F 72 36 41",
      "< 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"}));
  EXPECT_TRUE(gadget_.enabled);
  EXPECT_EQ(gadget_.saves, 1u);
  KeyModel stored;
  std::string error;
  ASSERT_TRUE(KeyFileLoad(gadget_.key_file, &stored, &error)) << error;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(stored.memory + 320), 8), "Kelmor6A");
}

// A write is acknowledged only once the key file holds it. With the file
// unable to grow (here the process's file-size limit, as a full disk would
// make it), the host is told the write was refused and the key's memory
// stays what the file holds, so nothing the host was told is lost when the
// gadget restarts; once the file can be saved again, writes are kept again.
TEST_F(Ep0Events, AWriteTheKeyFileCannotKeepIsRefusedAndTheMemoryStaysAsTheFile) {
  fake_.queue = {Event(FUNCTIONFS_BIND), Event(FUNCTIONFS_ENABLE),
                 SetupEvent(SetRequestReport(), BlockWrite(320, "Kelmor6A")),
                 SetupEvent(GetAnswerReport())};
  ServeAll();
  ASSERT_EQ(gadget_.saves, 1u);
  std::string error;
  KeyModel on_disk;
  ASSERT_TRUE(KeyFileLoad(gadget_.key_file, &on_disk, &error)) << error;

  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  small.rlim_cur = 512;  // below a key file's size
  void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  fake_.log.clear();
  fake_.queue = {SetupEvent(SetRequestReport(), BlockWrite(330, "http://a")),
                 SetupEvent(GetAnswerReport())};
  ServeAll();
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_EQ(fake_.log.size(), 2u);
  EXPECT_EQ(fake_.log[1], "write FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")
      << "the host must be told the write failed";
  EXPECT_EQ(gadget_.saves, 1u);
  EXPECT_EQ(std::memcmp(gadget_.key.memory, on_disk.memory, sizeof on_disk.memory), 0)
      << "the key's memory must stay what its file holds";
  KeyModel after;
  ASSERT_TRUE(KeyFileLoad(gadget_.key_file, &after, &error)) << error;
  EXPECT_EQ(std::memcmp(after.memory, on_disk.memory, sizeof on_disk.memory), 0);
  EXPECT_NE(Log().find("The write is refused"), std::string::npos) << Log();

  fake_.log.clear();
  fake_.queue = {SetupEvent(SetRequestReport(), BlockWrite(330, "http://a")),
                 SetupEvent(GetAnswerReport())};
  ServeAll();
  ASSERT_EQ(fake_.log.size(), 2u);
  EXPECT_EQ(fake_.log[1], "write 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  ASSERT_TRUE(KeyFileLoad(gadget_.key_file, &after, &error)) << error;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(after.memory + 330), 8), "http://a");
}

// A trace read by a program that stops reading (`--trace | head`): the trace
// ends, the key goes on answering.
TEST_F(Ep0Events, ATraceWhoseReaderWentAwayStopsAndTheKeyGoesOn) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  std::FILE* closed_reader = fdopen(ends[1], "w");
  ASSERT_NE(closed_reader, nullptr);
  gadget_.trace_out = closed_reader;
  void (*old_handler)(int) = std::signal(SIGPIPE, SIG_IGN);
  fake_.queue = {SetupEvent(SetRequestReport(), BlockWrite(320, "Kelmor6A")),
                 SetupEvent(GetAnswerReport()),
                 SetupEvent(SetRequestReport(), BlockWrite(328, std::string("\x01\x03h", 3))),
                 SetupEvent(GetAnswerReport())};
  ServeAll();
  std::signal(SIGPIPE, old_handler);
  std::fclose(closed_reader);
  EXPECT_FALSE(gadget_.trace);
  EXPECT_EQ(gadget_.saves, 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(gadget_.key.memory + 320), 11), "Kelmor6A\x01\x03h");
  EXPECT_NE(Log().find("the trace stops"), std::string::npos) << Log();
}

TEST_F(Ep0Events, UnbindAndRebindKeepTheKeyServing) {
  fake_.queue = {Event(FUNCTIONFS_BIND), Event(FUNCTIONFS_ENABLE), Event(FUNCTIONFS_SUSPEND),
                 Event(FUNCTIONFS_DISABLE), Event(FUNCTIONFS_UNBIND)};
  ServeAll();
  EXPECT_FALSE(gadget_.enabled);
  fake_.queue = {Event(FUNCTIONFS_BIND), Event(FUNCTIONFS_ENABLE),
                 SetupEvent(SetRequestReport(), BlockWrite(330, "http://a")),
                 SetupEvent(GetAnswerReport())};
  ServeAll();
  EXPECT_TRUE(gadget_.enabled);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(gadget_.key.memory + 330), 8), "http://a");
  EXPECT_NE(Log().find("unbound"), std::string::npos);
}

TEST_F(Ep0Events, UnservedRequestsAreStalledInTheOtherDirection) {
  fake_.queue = {SetupEvent(ControlSetup(0xA1, 0x01, 0x0302, 0, 21)),  // GET_REPORT of the request
                 SetupEvent(ControlSetup(0x21, 0x09, 0x0301, 0, 21), Bytes(21, 1)),  // SET_REPORT of the answer
                 SetupEvent(ControlSetup(0x81, 0x06, 0x2300, 0, 64))};  // a physical descriptor
  ServeAll();
  EXPECT_EQ(fake_.log, (std::vector<std::string>{"stall by read", "stall by write", "stall by read"}));
  EXPECT_TRUE(TraceLines().empty()) << "a stalled request carries no report";
  EXPECT_EQ(gadget_.saves, 0u);
  EXPECT_EQ(gadget_.key.requests, 0u);
}

TEST_F(Ep0Events, DescriptorsGoOutUntracedAndTheKeyIsNotSavedWithoutAChange) {
  fake_.queue = {SetupEvent(ControlSetup(0x81, 0x06, 0x2200, 0, 0x40)),
                 SetupEvent(SetRequestReport(), TypeQuery()),
                 SetupEvent(GetAnswerReport()),
                 SetupEvent(SetRequestReport(), BlockWrite(320, "Kelmor6A", Bytes(8, 0)))};
  ServeAll();
  ASSERT_EQ(fake_.log.size(), 4u);
  EXPECT_EQ(fake_.log[0].rfind("write 06 00 FF 09 01 A1 01", 0), 0u) << fake_.log[0];
  EXPECT_EQ(TraceLines().size(), 3u) << "the request, the answer, the refused write";
  EXPECT_EQ(gadget_.saves, 0u);
  EXPECT_EQ(gadget_.key.refusals, 1u);
}

TEST_F(Ep0Events, ARequestTheHostAbandonedReachesNoKey) {
  QueuedEvent abandoned = SetupEvent(SetRequestReport(), BlockWrite(320, "Kelmor6A"));
  abandoned.data_error = EIDRM;
  fake_.queue = {abandoned, SetupEvent(SetRequestReport(), BlockWrite(330, "http://b"))};
  ServeAll();
  EXPECT_EQ(gadget_.key.memory[320], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(gadget_.key.memory + 330), 8), "http://b");
  EXPECT_EQ(TraceLines().size(), 1u);
}

// An answer's line is written before the answer goes out, so a reader who
// has the answer finds the line; one the host then did not take is named in
// the log.
TEST_F(Ep0Events, AnAnswerTheHostDidNotTakeIsNamedInTheLog) {
  QueuedEvent abandoned = SetupEvent(GetAnswerReport());
  abandoned.data_error = ESHUTDOWN;
  fake_.queue = {abandoned};
  ServeAll();
  EXPECT_EQ(TraceLines().size(), 1u);
  EXPECT_NE(Log().find("A1 01 01 03 00 00 15 00 not completed"), std::string::npos) << Log();
}

// The host's key pulled between a SETUP and its data stage: the transfer
// cannot be queued, FunctionFS keeps the request pending, and the next read
// of ep0 would be its data stage, failing too. The request is stalled at
// once and the key goes on serving events and requests, in both directions.
TEST_F(Ep0Events, ARequestWhoseTransferCouldNotBeQueuedIsEndedAndTheKeyGoesOn) {
  QueuedEvent cut_out = SetupEvent(SetRequestReport(), BlockWrite(320, "Kelmor6A"));
  cut_out.queue_error = ESHUTDOWN;
  QueuedEvent cut_in = SetupEvent(GetAnswerReport());
  cut_in.queue_error = ESHUTDOWN;
  QueuedEvent cut_status = SetupEvent(ControlSetup(0x21, 0x0A, 0, 0, 0));  // SET_IDLE
  cut_status.queue_error = ESHUTDOWN;
  fake_.queue = {cut_out, Event(FUNCTIONFS_DISABLE), Event(FUNCTIONFS_UNBIND),
                 Event(FUNCTIONFS_BIND), Event(FUNCTIONFS_ENABLE),
                 cut_in, cut_status,
                 SetupEvent(SetRequestReport(), BlockWrite(330, "http://b"))};
  ServeAll();
  EXPECT_EQ(fake_.log, (std::vector<std::string>{"stall by write", "stall by read", "stall by write", "read 21"}));
  EXPECT_EQ(gadget_.key.memory[320], 0) << "the cut-off request reached the key";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(gadget_.key.memory + 330), 8), "http://b");
  EXPECT_TRUE(gadget_.enabled);
}

TEST_F(Ep0Events, Ep0ThatFailsEndsTheGadgetWithASentence) {
  struct {
    int error;
    bool keeps_serving;
  } cases[] = {{EINTR, true},   {EAGAIN, true},   {EIDRM, true},
               {EL2HLT, true},  {ESHUTDOWN, true}, {ECONNRESET, true},
               {EBADFD, false},  {ENODEV, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::strerror(c.error));
    fake_.events_error = c.error;
    std::string error;
    EXPECT_EQ(ServeEp0Events(port_, &gadget_, &error), c.keeps_serving);
    EXPECT_EQ(error.empty(), c.keeps_serving);
  }
}

TEST(TraceLine, IsTheDirectionAndTheBytesInUpperCaseHex) {
  const std::uint8_t bytes[] = {0x02, 0x13, 0xAB, 0x00};
  EXPECT_EQ(TraceLine(true, bytes, sizeof bytes), "> 02 13 AB 00");
  EXPECT_EQ(TraceLine(false, bytes, 1), "< 02");
}

}  // namespace

// Web addresses far longer than the key holds: 2^31 + 20 bytes, whose length
// cut to an int is 20 (or negative), and an address whose end lies beyond
// readable memory. They are refused whole, before anything is sent to the
// key, and are read no further than the length checks need.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "export/messages.h"
#include "key/key_codes.h"
#include "keyurl.h"
#include "tests/support/key_fixture.h"
#include "writer/writers.h"

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr std::size_t kHugeLength = (std::size_t{1} << 31) + 20;
constexpr const char* kPasswordText = "3A7C5E91";

// `length` bytes of 'a' (kHugeLength unless told) and a NUL, without
// gigabytes of memory: one 1 MiB memfd of 'a' mapped side by side into a
// reserved range, then pages that hold the rest and the NUL.
class HugeText {
 public:
  explicit HugeText(std::size_t length = kHugeLength) {
    const std::size_t chunks = length / kChunk;
    const std::size_t rest = length % kChunk;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t tail_size = (rest + 1 + page - 1) / page * page;
    reserved_ = chunks * kChunk + tail_size;
    void* base = mmap(nullptr, reserved_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                      -1, 0);
    if (base == MAP_FAILED) return;
    base_ = static_cast<char*>(base);
    const int fd = memfd_create("huge-text", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(kChunk)) != 0) return;
    void* chunk = mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (chunk == MAP_FAILED) return;
    std::memset(chunk, 'a', kChunk);
    munmap(chunk, kChunk);
    for (std::size_t i = 0; i < chunks; ++i) {
      if (mmap(base_ + i * kChunk, kChunk, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED)
        return;
    }
    close(fd);
    char* tail = base_ + chunks * kChunk;
    if (mmap(tail, tail_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
             0) == MAP_FAILED)
      return;
    std::memset(tail, 'a', rest);
    tail[rest] = '\0';
    ready_ = true;
  }
  ~HugeText() {
    if (base_ != nullptr) munmap(base_, reserved_);
  }
  HugeText(const HugeText&) = delete;
  HugeText& operator=(const HugeText&) = delete;

  bool ready() const { return ready_; }
  const char* text() const { return base_; }

 private:
  char* base_ = nullptr;
  std::size_t reserved_ = 0;
  bool ready_ = false;
};

// `length` bytes of 'a' that end where a page nobody may read begins: no
// terminator is in reach, so a length check that reads the whole string
// faults.
class UnendingText {
 public:
  explicit UnendingText(std::size_t length) {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* base = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                      -1, 0);
    if (base == MAP_FAILED || length > page_) return;
    base_ = static_cast<char*>(base);
    std::memset(base_, 'a', page_);
    if (mprotect(base_ + page_, page_, PROT_NONE) != 0) return;
    text_ = base_ + page_ - length;
  }
  ~UnendingText() {
    if (base_ != nullptr) munmap(base_, 2 * page_);
  }
  UnendingText(const UnendingText&) = delete;
  UnendingText& operator=(const UnendingText&) = delete;

  const char* text() const { return text_; }

 private:
  char* base_ = nullptr;
  const char* text_ = nullptr;
  std::size_t page_ = 0;
};

class HugeUrl : public KeyTest {
 protected:
  void SetUp() override {
    KeyTest::SetUp();
    std::memset(key.memory, 0xEE, sizeof key.memory);
  }
  void ExpectKeyUntouched() {
    for (int a = 0; a < KEY_MEMORY_SIZE; ++a) ASSERT_EQ(key.memory[a], 0xEE) << "address " << a;
  }
  // SetWebAddr refuses the URL with the length message: no report goes to
  // the key, one box shows the message.
  void ExpectRefusedForItsLength(const char* url) {
    char message[64] = {};
    EXPECT_EQ(SetWebAddr(url, path, message), 0);
    EXPECT_STREQ(message, kLengthMessage);
    EXPECT_TRUE(SentReports().empty()) << "sent " << SentReports().size() << " reports";
    const auto boxes = sim::Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kLengthMessage);
    ExpectKeyUntouched();
    ExpectNothingOpen();
    ExpectLockBalanced();
  }
  // WriteKeyString makes its type query and refuses the string: -47, and no
  // write goes to the key.
  void ExpectStringRefused(const char* text, int start) {
    EXPECT_EQ(WriteKeyString(text, start, kPasswordText, kPasswordText, path),
              KEY_ERR_STRING_RANGE);
    EXPECT_EQ(SentCommands(), std::vector<std::string>{"T"});
    ExpectKeyUntouched();
    ExpectNothingOpen();
    ExpectLockBalanced();
  }
};

TEST_F(HugeUrl, OverTwoGibibytesIsRefusedWithTheLengthMessage) {
  HugeText huge;
  ASSERT_TRUE(huge.ready()) << "the address range could not be mapped";
  ExpectRefusedForItsLength(huge.text());
  EXPECT_STREQ(path, kKeyPath);
}

TEST_F(HugeUrl, OverTwoGibibytesIsRefusedByTheStringWriter) {
  HugeText huge;
  ASSERT_TRUE(huge.ready()) << "the address range could not be mapped";
  for (int type : {0, 3}) {
    SCOPED_TRACE("key type " + std::to_string(type));
    SetUp();
    key.type = static_cast<std::uint8_t>(type);
    ExpectStringRefused(huge.text(), 330);
  }
}

// The checks read one byte past the longest URL they take, and no further:
// the length message for 256 bytes on, -47 for one byte past the room left
// before address 495.
TEST_F(HugeUrl, IsReadNoFurtherThanTheLengthChecksNeed) {
  {
    UnendingText unending(256);
    ASSERT_NE(unending.text(), nullptr);
    ExpectRefusedForItsLength(unending.text());
  }
  struct Case {
    int start;
    std::size_t length;  // the room at start, plus one
  };
  for (const Case c : {Case{330, 166}, Case{0, 496}, Case{-2, 498}}) {
    SCOPED_TRACE("start " + std::to_string(c.start));
    SetUp();
    UnendingText unending(c.length);
    ASSERT_NE(unending.text(), nullptr);
    ExpectStringRefused(unending.text(), c.start);
  }
}

// A device path is at most as long as the host's buffer: a longer one is
// no key's and is not opened, and a path of 2^32 - 1 bytes, whose length
// taken as an int is -1, is not copied into a buffer of its wrapped size.
TEST_F(HugeUrl, APathLongerThanTheHostsBufferIsNotOpened) {
  struct Case {
    std::size_t length;
    bool opened;
  };
  for (const Case c : {Case{259, true}, Case{260, false}, Case{(std::size_t{1} << 32) - 1, false}}) {
    SCOPED_TRACE("path of " + std::to_string(c.length) + " bytes");
    SetUp();
    HugeText long_path(c.length);
    ASSERT_TRUE(long_path.ready()) << "the address range could not be mapped";
    char message[64] = {};
    // Nothing is written into a path that is not empty.
    EXPECT_EQ(SetWebAddr("http://x/", const_cast<char*>(long_path.text()), message), 0);
    EXPECT_STREQ(message, kWriteFailureMessage);
    EXPECT_EQ(CallNames({"CreateFileA"}).size(), c.opened ? 1u : 0u);
    EXPECT_TRUE(SentReports().empty());
    ExpectKeyUntouched();
  }
}

}  // namespace

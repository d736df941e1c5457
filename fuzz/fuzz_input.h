// Reading a fuzz input as a sequence of small values, the same way in the
// libFuzzer targets and in their replay through the normal tests.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }
  std::size_t left() const { return size_ - pos_; }

  // 0 once the input is used up.
  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t Word() {
    const std::uint16_t low = Byte();
    return static_cast<std::uint16_t>(low | (Byte() << 8));
  }
  // Up to `most` bytes, fewer when the input ends.
  std::vector<std::uint8_t> Bytes(std::size_t most) {
    const std::size_t n = most < left() ? most : left();
    std::vector<std::uint8_t> out(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return out;
  }
  // A piece whose length comes first (one byte, or two when `wide`).
  std::vector<std::uint8_t> Piece(bool wide = false) {
    const std::size_t n = wide ? Word() : Byte();
    return Bytes(n);
  }
  std::string Text(bool wide = false) {
    const std::vector<std::uint8_t> bytes = Piece(wide);
    return std::string(bytes.begin(), bytes.end());
  }
  std::string Rest() {
    const std::vector<std::uint8_t> bytes = Bytes(left());
    return std::string(bytes.begin(), bytes.end());
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Where a target keeps the files it makes: /dev/shm when there is one, since
// a disk file system's unlink and rename cost milliseconds, else the system's
// temporary directory.
inline std::filesystem::path FuzzTemporaryDirectory() {
  std::error_code error;
  if (std::filesystem::is_directory("/dev/shm", error) && access("/dev/shm", W_OK) == 0)
    return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

// A check that holds in every build: a failed one aborts, which libFuzzer
// reports as a crash and the replay test as a failed test.
#define FUZZ_CHECK(condition)                                                       \
  do {                                                                              \
    if (!(condition)) {                                                             \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

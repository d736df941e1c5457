// A descriptor with one owner: closed once, when its owner lets it go, and
// handed on only by moving it.
#pragma once

namespace keyurl_posix {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // The descriptor, no longer owned: the caller closes it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes what is held (errno kept) and holds fd instead.
  void Reset(int fd = -1);
  // Closes what is held and says how the close went: a write is kept only
  // when the close of its file succeeds. 0 when nothing was held.
  int Close();

 private:
  int fd_ = -1;
};

}  // namespace keyurl_posix

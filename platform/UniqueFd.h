// UniqueFd: the one owner of a Linux file descriptor. The descriptor is
// closed when its owner goes; ownership moves, it is never shared.
//
// Thread-safe as a value: one owner is used by one thread at a time.
#pragma once

namespace zov::platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Gives up ownership; the caller closes the descriptor.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the held descriptor (if any) and holds `fd` instead.
  void reset(int fd = -1);
  // Closes the held descriptor now and reports what close said (0, or the
  // errno of a failed close: a write-back error shows up here on some file
  // systems). Holds nothing afterwards.
  int close();

 private:
  int fd_ = -1;
};

}  // namespace zov::platform

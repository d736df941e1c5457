// The few kernel calls the device functions make on a hidraw node, behind a
// table so that tests can stand a fake device behind them (there is no hidraw
// device on a build machine, and the kernel cannot be asked to make one
// answer feature reports).
#pragma once

namespace keyurl_linux {

struct HidrawIo {
  // Opens a hidraw character device; -1 with errno set on failure, as the
  // other calls here. The kernel's version
  // refuses anything but a character device of the hidraw driver without
  // opening it, so a stray or swapped path never opens some other device,
  // and its descriptor is never 0, 1 or 2.
  int (*open)(const char* path, bool read, bool write);
  int (*close)(int fd);
  // ioctl(2): -1 with errno set on failure.
  int (*ioctl)(int fd, unsigned long request, void* argument);
  // A second descriptor of the same open node, close-on-exec, never 0, 1 or
  // 2; -1 with errno set on failure. nullptr: these calls keep no node open between commands.
  int (*duplicate)(int fd);
  // Whether the node's device has gone away (the descriptor hangs up).
  bool (*hung_up)(int fd);
  // Which node fd is open on: the same nonzero value for every descriptor of
  // one node, 0 when it cannot be told. nullptr: nodes are never told apart,
  // so nothing learnt from a kept node is used again.
  unsigned long long (*node_id)(int fd);
};

// The kernel's own calls (hidraw_io.cpp).
const HidrawIo& KernelHidrawIo();

// The calls in use, and switching them (nullptr: the kernel's). Kept with
// the node keeper (node_keeper.cpp), which first closes a node kept open
// through the old calls, through them.
void SetHidrawIo(const HidrawIo* io);
const HidrawIo& CurrentHidrawIo();

}  // namespace keyurl_linux

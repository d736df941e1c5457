// Serving the events FunctionFS delivers on ep0: bind and unbind, enable and
// disable, and the control requests (SETUP) to the key's interface, whose
// data stage goes through ep0 as well. The I/O is behind Ep0Port so that the
// sequence can be tried without a kernel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "keymodel/key_model.h"

struct Ep0Port {
  void* context = nullptr;
  // Bytes moved, or -errno. A SETUP's data stage is a read (OUT requests)
  // or a write (IN requests); I/O in the other direction stalls it.
  long (*read)(void* context, void* buffer, std::size_t length) = nullptr;
  long (*write)(void* context, const void* buffer, std::size_t length) = nullptr;
};

struct GadgetKey {
  KeyModel key;
  std::string key_file;
  bool trace = false;
  std::FILE* trace_out = stdout;  // one line per report, with --trace
  std::FILE* log = stderr;        // state changes and failures
  bool enabled = false;           // a host has configured the key
  std::size_t saves = 0;          // times the key file was written
};

// One line of --trace: "> " and the bytes of a report the host sent (the
// request), "< " and those the key returned (the answer), in hex. A
// request's line is written once its data is in, an answer's just before it
// goes out; either before the key serves the next request.
std::string TraceLine(bool from_host, const std::uint8_t* report, std::size_t length);

// Reads the events waiting on ep0 and serves each. False, with a sentence in
// *error, only when ep0 itself fails (the function was torn down); a host
// that goes away, unbinding and binding again, or a request the host gave up
// on, all keep the key serving.
bool ServeEp0Events(const Ep0Port& port, GadgetKey* gadget, std::string* error);

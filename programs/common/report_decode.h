// A request to the key and its answer, as a person reads them: which command,
// which addresses, how many bytes, and what the key said. The trace of the
// commands prints it beside the reports' hex.
#pragma once

#include <cstddef>
#include <string>

// request: the feature report sent (byte 0 the report ID); answer: the one
// read back, or nullptr when none was. "block write 8 bytes at 320..327:
// accepted", "type query: type 3", "byte write 0x68 at 330: refused".
std::string DecodeExchange(const unsigned char* request, std::size_t request_length,
                           const unsigned char* answer, std::size_t answer_length);

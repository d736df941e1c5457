// Requests and answers of the key's three commands in words.
#include "programs/common/report_decode.h"

#include <cstdio>

namespace {

constexpr unsigned char kQueryType = 0x05;
constexpr unsigned char kWriteByte = 0x11;
constexpr unsigned char kWriteBlock = 0x13;
constexpr unsigned char kBankHigh = 0x60;

// The two writes read different answer bytes with opposite values: a byte
// write is taken when byte 1 is 1, a block write when byte 0 is 0.
std::string Verdict(bool taken) { return taken ? "accepted" : "refused"; }

}  // namespace

std::string DecodeExchange(const unsigned char* request, std::size_t request_length,
                           const unsigned char* answer, std::size_t answer_length) {
  char text[96];
  if (request_length < 2) return "a report too short to be a command";
  const unsigned char command = request[1];
  std::string what;
  std::string result = "no answer";
  if (command == kQueryType) {
    what = "type query";
    if (answer != nullptr && answer_length >= 1) result = "type " + std::to_string(answer[0]);
  } else if (command == kWriteByte && request_length >= 5) {
    const unsigned address = (request[2] == kBankHigh ? 256u : 0u) + request[3];
    std::snprintf(text, sizeof text, "byte write 0x%02X at %u", request[4], address);
    what = text;
    if (answer != nullptr && answer_length >= 2) result = Verdict(answer[1] == 1);
  } else if (command == kWriteBlock && request_length >= 5) {
    // Byte 2 carries address bits 8..10 in its bits 1..3.
    const unsigned address = (request[2] & 0x0Eu) << 7 | request[3];
    const unsigned count = request[4];
    if (count <= 1) {
      std::snprintf(text, sizeof text, "block write %u byte%s at %u", count, count == 1 ? "" : "s",
                    address);
    } else {
      std::snprintf(text, sizeof text, "block write %u bytes at %u..%u", count, address,
                    address + count - 1);
    }
    what = text;
    if (answer != nullptr && answer_length >= 1) result = Verdict(answer[0] == 0);
  } else {
    std::snprintf(text, sizeof text, "unknown command 0x%02X", command);
    return text;
  }
  return what + ": " + result;
}

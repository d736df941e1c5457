// Requests and answers of the key's three commands in words.
#include "programs/common/report_decode.h"

#include <cstdio>

#include "keymodel/key_protocol.h"

namespace {

// The two writes read different answer bytes with opposite values: a byte
// write is taken when byte 1 is 1, a block write when byte 0 is 0.
std::string Verdict(bool taken) { return taken ? "accepted" : "refused"; }

}  // namespace

std::string DecodeExchange(const unsigned char* request, std::size_t request_length,
                           const unsigned char* answer, std::size_t answer_length) {
  char text[96];
  // A request that does not reach the command byte cannot be read at all.
  if (request_length <= KEY_FIELD_COMMAND) return "a report too short to be a command";
  const unsigned char command = request[KEY_FIELD_COMMAND];
  std::string what;
  // "no answer" stays when answer is nullptr or too short to hold the status byte that command
  // reads.
  std::string result = "no answer";
  if (command == KEY_CMD_QUERY_TYPE) {
    what = "type query";
    if (answer != nullptr && answer_length >= 1) result = "type " + std::to_string(answer[0]);
  } else if (command == KEY_CMD_WRITE_BYTE && request_length > KEY_FIELD_VALUE) {
    // The high bank adds 256 to the address byte: bank high with address 74 gives 330.
    const unsigned address =
        (request[KEY_FIELD_BANK] == KEY_BANK_HIGH ? 256u : 0u) + request[KEY_FIELD_ADDRESS];
    std::snprintf(text, sizeof text, "byte write 0x%02X at %u", request[KEY_FIELD_VALUE], address);
    what = text;
    if (answer != nullptr && answer_length > KEY_ANSWER_BYTE_STATUS)
      result = Verdict(answer[KEY_ANSWER_BYTE_STATUS] == KEY_BYTE_DONE);
  } else if (command == KEY_CMD_WRITE_BLOCK && request_length > KEY_FIELD_VALUE) {
    // The bank byte's masked high bits are shifted above the address byte, so one block write can
    // name addresses past 255.
    const unsigned address =
        (request[KEY_FIELD_BANK] & KEY_BLOCK_HIGH_BITS) << KEY_BLOCK_HIGH_SHIFT |
        request[KEY_FIELD_ADDRESS];
    const unsigned count = request[KEY_FIELD_VALUE];
    // Zero or one byte is given as one address, which keeps the range end address + count - 1 from
    // falling below address when count is 0.
    if (count <= 1) {
      std::snprintf(text, sizeof text, "block write %u byte%s at %u", count, count == 1 ? "" : "s",
                    address);
    } else {
      std::snprintf(text, sizeof text, "block write %u bytes at %u..%u", count, address,
                    address + count - 1);
    }
    what = text;
    if (answer != nullptr && answer_length > KEY_ANSWER_BLOCK_STATUS)
      result = Verdict(answer[KEY_ANSWER_BLOCK_STATUS] == KEY_BLOCK_DONE);
  } else {
    // An unknown command gets no result part, even when an answer came.
    std::snprintf(text, sizeof text, "unknown command 0x%02X", command);
    return text;
  }
  return what + ": " + result;
}

// What the key does with each request, and the answer it gives.
#include "keymodel/key_model.h"

#include <cstring>

#include "keymodel/key_protocol.h"

namespace {

// Answer bytes: the block write reports in byte 0 (0 = done), the byte write
// in byte 1 (1 = done). Both bytes are set so that each command's answer is
// unambiguous whichever byte a host looks at.
void Answer(KeyModel* key, std::uint8_t byte0, std::uint8_t byte1) {
  // Clearing first keeps bytes from an earlier answer out of this one, since only bytes 0 and 1
  // are set below.
  std::memset(key->answer, 0, sizeof key->answer);
  key->answer[0] = byte0;
  key->answer[1] = byte1;
}

bool PasswordMatches(const KeyModel* key, const std::uint8_t* given) {
  return std::memcmp(key->password, given, sizeof key->password) == 0;
}

void Refuse(KeyModel* key) {
  ++key->refusals;
  Answer(key, KEY_REFUSED, 0x00);
}

void ByteWrite(KeyModel* key, const std::uint8_t* r, std::size_t length) {
  // A report shorter than 13 bytes is refused before the password at bytes 5..12 is read.
  if (length < KEY_WRITE_FIELDS) return Refuse(key);
  std::size_t base;
  if (r[KEY_FIELD_BANK] == KEY_BANK_LOW)
    base = 0;
  else if (r[KEY_FIELD_BANK] == KEY_BANK_HIGH)
    base = 256;
  else
    return Refuse(key);
  if (!PasswordMatches(key, r + KEY_FIELD_PASSWORD)) return Refuse(key);
  // The address byte is at most 255, so the index stays within 0..511 of the 2048 memory bytes.
  key->memory[base + r[KEY_FIELD_ADDRESS]] = r[KEY_FIELD_VALUE];
  Answer(key, KEY_BLOCK_DONE, KEY_BYTE_DONE);
}

void BlockWrite(KeyModel* key, const std::uint8_t* r, std::size_t length) {
  // Bits 1..3 of the bank byte, shifted left by 7, land at bits 8..10. For example, bank 0x0A and
  // address 0x10 give (0x0A << 7) | 0x10 = 1296.
  const std::size_t address =
      (static_cast<std::size_t>(r[KEY_FIELD_BANK] & KEY_BLOCK_HIGH_BITS) << KEY_BLOCK_HIGH_SHIFT) |
      r[KEY_FIELD_ADDRESS];
  const std::size_t n = r[KEY_FIELD_VALUE];
  // For example, address 2044 with count 5 reaches 2049 and is refused. A count of 0 passes and
  // writes nothing.
  if (n > KEY_BLOCK_LONGEST || length < KEY_FIELD_DATA + n || address + n > KEY_MODEL_MEMORY)
    return Refuse(key);
  if (!PasswordMatches(key, r + KEY_FIELD_PASSWORD)) return Refuse(key);
  std::memcpy(key->memory + address, r + KEY_FIELD_DATA, n);
  Answer(key, KEY_BLOCK_DONE, KEY_BYTE_DONE);
}

}  // namespace

bool KeyModelRequest(KeyModel* key, const std::uint8_t* report, std::size_t length) {
  // Reports too short to hold a command, or with another ID, are not counted and prepare no
  // answer.
  if (length <= KEY_FIELD_COMMAND || report[0] != KEY_REPORT_REQUEST) return false;
  ++key->requests;
  switch (report[KEY_FIELD_COMMAND]) {
    case KEY_CMD_QUERY_TYPE:
      Answer(key, key->type, 0x00);
      break;
    case KEY_CMD_WRITE_BYTE:
      // The block write reads the count at byte 4 before its own length check, so byte 4 must
      // exist.
      if (length <= KEY_FIELD_VALUE) {
        Refuse(key);
        break;
      }
      ByteWrite(key, report, length);
      break;
    case KEY_CMD_WRITE_BLOCK:
      if (length <= KEY_FIELD_VALUE) {
        Refuse(key);
        break;
      }
      BlockWrite(key, report, length);
      break;
    default:
      Refuse(key);
      break;
  }
  return true;
}

void KeyModelRefuseLast(KeyModel* key) { Refuse(key); }

bool KeyModelAnswer(KeyModel* key, std::uint8_t* report, std::size_t length) {
  if (length < 1 || report[0] != KEY_REPORT_ANSWER) return false;
  // A 21-byte report gets the first 21 answer bytes, with answer byte 0 over the report ID.
  const std::size_t n = length < sizeof key->answer ? length : sizeof key->answer;
  std::memset(report, 0, length);
  std::memcpy(report, key->answer, n);
  return true;
}

void KeyModelSetPassword(KeyModel* key, std::uint32_t high, std::uint32_t low) {
  for (std::size_t i = 0; i < KEY_MODEL_PASSWORD_LENGTH; ++i)
    key->password[i] = KeyModelPasswordByte(high, low, i);
}

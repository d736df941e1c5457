// What the key does with each request, and the answer it gives.
#include "keymodel/key_model.h"

#include <cstring>

namespace {

// Answer bytes: the block write reports in byte 0 (0 = done), the byte write
// in byte 1 (1 = done). Both bytes are set so that each command's answer is
// unambiguous whichever byte a host looks at.
void Answer(KeyModel* key, std::uint8_t byte0, std::uint8_t byte1) {
  std::memset(key->answer, 0, sizeof key->answer);
  key->answer[0] = byte0;
  key->answer[1] = byte1;
}

bool PasswordMatches(const KeyModel* key, const std::uint8_t* given) {
  return std::memcmp(key->password, given, sizeof key->password) == 0;
}

void Refuse(KeyModel* key) {
  ++key->refusals;
  Answer(key, 0xFF, 0x00);
}

void ByteWrite(KeyModel* key, const std::uint8_t* r, std::size_t length) {
  if (length < 13) return Refuse(key);
  std::size_t base;
  if (r[2] == 0x40)
    base = 0;
  else if (r[2] == 0x60)
    base = 256;
  else
    return Refuse(key);
  if (!PasswordMatches(key, r + 5)) return Refuse(key);
  key->memory[base + r[3]] = r[4];
  Answer(key, 0x00, 0x01);
}

void BlockWrite(KeyModel* key, const std::uint8_t* r, std::size_t length) {
  // Address bits 8..10 travel in bits 1..3 of byte 2.
  const std::size_t address = (static_cast<std::size_t>(r[2] & 0x0E) << 7) | r[3];
  const std::size_t n = r[4];
  if (n > 8 || length < 13 + n || address + n > KEY_MODEL_MEMORY) return Refuse(key);
  if (!PasswordMatches(key, r + 5)) return Refuse(key);
  std::memcpy(key->memory + address, r + 13, n);
  Answer(key, 0x00, 0x01);
}

}  // namespace

bool KeyModelRequest(KeyModel* key, const std::uint8_t* report, std::size_t length) {
  if (length < 2 || report[0] != KEY_REPORT_REQUEST) return false;
  ++key->requests;
  switch (report[1]) {
    case 0x05:
      Answer(key, key->type, 0x00);
      break;
    case 0x11:
      if (length < 5) {
        Refuse(key);
        break;
      }
      ByteWrite(key, report, length);
      break;
    case 0x13:
      if (length < 5) {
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
  const std::size_t n = length < sizeof key->answer ? length : sizeof key->answer;
  std::memset(report, 0, length);
  std::memcpy(report, key->answer, n);
  return true;
}

void KeyModelSetPassword(KeyModel* key, std::uint32_t high, std::uint32_t low) {
  for (std::size_t i = 0; i < KEY_MODEL_PASSWORD_LENGTH; ++i)
    key->password[i] = KeyModelPasswordByte(high, low, i);
}

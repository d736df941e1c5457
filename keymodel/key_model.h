// A model of the key: what it does with each request it receives as feature
// report 2, and the answer it then returns for feature report 1. Used by the
// simulated machine, the virtual key, the Wine test HID library and the USB
// gadget key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "keymodel/key_identity.h"

constexpr std::size_t KEY_MODEL_MEMORY = 2048;
constexpr std::size_t KEY_MODEL_ANSWER = 64;

struct KeyModel {
  std::uint8_t memory[KEY_MODEL_MEMORY] = {};
  std::uint8_t type = 0;
  std::uint8_t password[KEY_MODEL_PASSWORD_LENGTH] = {
      KeyModelNewPasswordByte(0), KeyModelNewPasswordByte(1), KeyModelNewPasswordByte(2),
      KeyModelNewPasswordByte(3), KeyModelNewPasswordByte(4), KeyModelNewPasswordByte(5),
      KeyModelNewPasswordByte(6), KeyModelNewPasswordByte(7)};
  std::uint8_t answer[KEY_MODEL_ANSWER] = {};  // what the next answer report holds
  std::size_t requests = 0;                     // requests received
  std::size_t refusals = 0;                     // requests refused
};

// Takes one request report (byte 0 is the report ID). False when the report
// is not a request (wrong ID, too short); otherwise the answer is prepared,
// whether the key carried out the request or refused it.
bool KeyModelRequest(KeyModel* key, const std::uint8_t* report, std::size_t length);

// The request just taken was not carried out after all (what it wrote could
// not be kept): its answer becomes the key's refusal. The caller puts the
// memory back.
void KeyModelRefuseLast(KeyModel* key);

// Fills an answer report. The answer starts at position 0, over the report ID
// the host asked with. False when the host asked for another report ID.
bool KeyModelAnswer(KeyModel* key, std::uint8_t* report, std::size_t length);

// Password bytes as the key expects them for two hex words (e.g. "3A7C5E91").
void KeyModelSetPassword(KeyModel* key, std::uint32_t high, std::uint32_t low);

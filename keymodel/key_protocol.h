// The key's protocol, named once: the commands a request carries, where each
// field sits in a request report, and what the answer says. The key model,
// the library's commands, the trace decoder and the gadget all read it from
// here. (Who the key is, its IDs and report IDs, is key_identity.h.)
//
// A request report: byte 0 the report ID, byte 1 the command, then
//   type query   nothing more
//   byte write   2 the bank (KEY_BANK_LOW: addresses 0..255, KEY_BANK_HIGH:
//                256..511), 3 the address in the bank, 4 the byte,
//                5..12 the password
//   block write  2 address bits 8..10 in its bits 1..3, 3 address bits 0..7,
//                4 the count (at most 8), 5..12 the password, 13.. the data
// The answer: the type in byte 0 after a type query; after a block write
// byte 0 is 0 when it was done, after a byte write byte 1 is 1.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint8_t KEY_CMD_QUERY_TYPE = 0x05;
constexpr std::uint8_t KEY_CMD_WRITE_BYTE = 0x11;
constexpr std::uint8_t KEY_CMD_WRITE_BLOCK = 0x13;

constexpr std::size_t KEY_FIELD_COMMAND = 1;
constexpr std::size_t KEY_FIELD_BANK = 2;          // byte write; block write: address bits 8..10
constexpr std::size_t KEY_FIELD_ADDRESS = 3;       // address bits 0..7
constexpr std::size_t KEY_FIELD_VALUE = 4;         // byte write: the byte; block write: the count
constexpr std::size_t KEY_FIELD_PASSWORD = 5;      // 8 bytes
constexpr std::size_t KEY_FIELD_DATA = 13;         // block write: the data
constexpr std::size_t KEY_WRITE_FIELDS = KEY_FIELD_DATA;  // a write's report up to its data

constexpr std::uint8_t KEY_BANK_LOW = 0x40;
constexpr std::uint8_t KEY_BANK_HIGH = 0x60;
// Block write: address bits 8..10 travel in bits 1..3 of KEY_FIELD_BANK.
constexpr std::uint8_t KEY_BLOCK_HIGH_BITS = 0x0E;
constexpr int KEY_BLOCK_HIGH_SHIFT = 7;
constexpr std::size_t KEY_BLOCK_LONGEST = 8;

constexpr std::size_t KEY_ANSWER_BLOCK_STATUS = 0;  // 0: done
constexpr std::size_t KEY_ANSWER_BYTE_STATUS = 1;   // 1: done
constexpr std::uint8_t KEY_BLOCK_DONE = 0x00;
constexpr std::uint8_t KEY_BYTE_DONE = 0x01;
constexpr std::uint8_t KEY_REFUSED = 0xFF;          // a refusal's byte 0

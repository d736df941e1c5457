// The trace's words for a request and its answer, on reports as they go over
// the wire: each request is written out byte by byte and answered by the key
// model, so the answer decoded is the one a key gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "keymodel/key_identity.h"
#include "keymodel/key_model.h"
#include "programs/common/report_decode.h"

namespace {

// "02 13 02 40 08 ..." to bytes, padded with zeros to a whole report.
std::vector<unsigned char> Report(const std::string& hex) {
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i + 1 < hex.size() + 1; i += 3)
    bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  if (bytes.size() < KEY_REPORT_LENGTH) bytes.resize(KEY_REPORT_LENGTH, 0);
  return bytes;
}

// The key model's answer to the request, as the host reads it.
std::vector<unsigned char> Answer(KeyModel* key, const std::vector<unsigned char>& request) {
  std::vector<unsigned char> answer(KEY_REPORT_LENGTH, 0);
  EXPECT_TRUE(KeyModelRequest(key, request.data(), request.size()));
  answer[0] = KEY_REPORT_ANSWER;
  EXPECT_TRUE(KeyModelAnswer(key, answer.data(), answer.size()));
  return answer;
}

TEST(DecodeExchange, RequestsAndTheKeysAnswers) {
  // The new key's password is 3A 7C 5E 91 3A 7C 5E 91; 11 22 ... is a wrong one.
  struct Case {
    std::uint8_t type;  // of the key answering
    const char* request;
    const char* said;
  };
  const Case cases[] = {
      {3, "02 05 00 00 00 3A 7C 5E 91 3A 7C 5E 91", "type query: type 3"},
      {0, "02 05 00 00 00 3A 7C 5E 91 3A 7C 5E 91", "type query: type 0"},
      {0, "02 11 40 00 68 3A 7C 5E 91 3A 7C 5E 91", "byte write 0x68 at 0: accepted"},
      {0, "02 11 60 4A 68 3A 7C 5E 91 3A 7C 5E 91", "byte write 0x68 at 330: accepted"},
      {0, "02 11 60 4A 68 11 22 33 44 55 66 77 88", "byte write 0x68 at 330: refused"},
      {0, "02 13 02 40 08 3A 7C 5E 91 3A 7C 5E 91 68 74 74 70 3A 2F 2F 61",
       "block write 8 bytes at 320..327: accepted"},
      {0, "02 13 0E FF 01 3A 7C 5E 91 3A 7C 5E 91 7A", "block write 1 byte at 2047: accepted"},
      {0, "02 13 00 00 00 3A 7C 5E 91 3A 7C 5E 91", "block write 0 bytes at 0: accepted"},
      {0, "02 13 02 40 08 11 22 33 44 55 66 77 88 68 74 74 70 3A 2F 2F 61",
       "block write 8 bytes at 320..327: refused"},
      // More than a report carries, and a byte write to no bank the key has.
      {0, "02 13 02 40 09 3A 7C 5E 91 3A 7C 5E 91", "block write 9 bytes at 320..328: refused"},
      {0, "02 11 50 4A 68 3A 7C 5E 91 3A 7C 5E 91", "byte write 0x68 at 74: refused"},
  };
  for (const Case& c : cases) {
    KeyModel key;
    key.type = c.type;
    const std::vector<unsigned char> request = Report(c.request);
    const std::vector<unsigned char> answer = Answer(&key, request);
    EXPECT_EQ(DecodeExchange(request.data(), request.size(), answer.data(), answer.size()), c.said)
        << c.request;
  }
}

TEST(DecodeExchange, ReportsThatSayLessThanAWholeExchange) {
  struct Case {
    const char* request;
    std::size_t request_length;  // 0: the whole report
    const char* answer;          // nullptr: none was read
    std::size_t answer_length;
    const char* said;
  };
  const Case cases[] = {
      {"02 05", 0, nullptr, 0, "type query: no answer"},
      {"02 11 40 05 41", 0, nullptr, 0, "byte write 0x41 at 5: no answer"},
      {"02 13 00 10 04", 0, nullptr, 0, "block write 4 bytes at 16..19: no answer"},
      // An answer too short to hold the byte its command is judged by.
      {"02 05", 0, "01", 0, "type query: no answer"},
      {"02 11 40 05 41", 0, "00", 1, "byte write 0x41 at 5: no answer"},
      {"02 13 00 10 04", 0, "00", 0, "block write 4 bytes at 16..19: no answer"},
      // A write cut off before its value is no write.
      {"02 11 40 05", 4, "00 01", 2, "unknown command 0x11"},
      {"02", 1, nullptr, 0, "a report too short to be a command"},
      {"02 99 40 05 41", 0, "00 01", 2, "unknown command 0x99"},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> request = Report(c.request);
    if (c.request_length != 0) request.resize(c.request_length);
    std::vector<unsigned char> answer;
    if (c.answer != nullptr) answer = Report(c.answer);
    EXPECT_EQ(DecodeExchange(request.data(), request.size(),
                             c.answer != nullptr ? answer.data() : nullptr, c.answer_length),
              c.said)
        << c.request;
  }
}

}  // namespace

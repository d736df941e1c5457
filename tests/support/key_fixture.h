// A simulated machine with one key attached, and readers of what the library
// sent it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "keymodel/key_model.h"
#include "platform/sim/sim.h"

inline constexpr const char* kKeyPath =
    "\\\\?\\hid#vid_3689&pid_8762#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
inline constexpr std::uint8_t kPassword[8] = {0x3A, 0x7C, 0x5E, 0x91, 0x3A, 0x7C, 0x5E, 0x91};
// The same password as the writers take it: eight hex digits, given twice.
inline constexpr const char* kPw = "3A7C5E91";

// The feature reports given to HidD_SetFeature, in order.
inline std::vector<std::vector<std::uint8_t>> SentReports() {
  std::vector<std::vector<std::uint8_t>> reports;
  for (const auto& call : sim::Calls())
    if (call.fn == "HidD_SetFeature") reports.push_back(call.data);
  return reports;
}

// A word of the command log: a letter, a number and what follows ("W330",
// "B330+8"). Appended piece by piece: GCC 12 at -O3 reports a literal
// prepended to a std::string as an overlapping copy (-Wrestrict), wrongly.
inline std::string Word(const char* letter, long number, const char* rest = "") {
  std::string word(letter);
  word += std::to_string(number);
  word += rest;
  return word;
}

// One report as a short word: "T" type query, "B330+8" block write of 8 bytes
// at 330, "W330" byte write at 330, "?xx" anything else.
inline std::string Describe(const std::vector<std::uint8_t>& r) {
  if (r.size() < 5) return r.size() >= 2 && r[1] == 0x05 ? "T" : "?";
  switch (r[1]) {
    case 0x05:
      return "T";
    case 0x11:
      return Word("W", r[3] + (r[2] == 0x60 ? 256 : 0));
    case 0x13:
      return Word("B", ((r[2] & 0x0E) << 7) | r[3], "+") + std::to_string(r[4]);
    default:
      return Word("?", r[1]);
  }
}

inline std::vector<std::string> SentCommands() {
  std::vector<std::string> words;
  for (const auto& r : SentReports()) words.push_back(Describe(r));
  return words;
}

// The platform calls of one function, in order.
inline std::vector<sim::Call> CallsNamed(const std::string& fn) {
  std::vector<sim::Call> out;
  for (const auto& call : sim::Calls())
    if (call.fn == fn) out.push_back(call);
  return out;
}

// Names of the platform calls made, in order, optionally only those in `only`.
inline std::vector<std::string> CallNames(const std::vector<std::string>& only = {}) {
  std::vector<std::string> names;
  for (const auto& call : sim::Calls()) {
    if (only.empty()) {
      names.push_back(call.fn);
      continue;
    }
    for (const auto& name : only)
      if (call.fn == name) names.push_back(call.fn);
  }
  return names;
}

// semaphore_handles: those the test itself holds.
inline void ExpectNothingOpen(int semaphore_handles = 0) {
  const sim::LiveCounts live = sim::Live();
  EXPECT_EQ(live.handles, 0) << "device handles left open";
  EXPECT_EQ(live.preparsed, 0) << "preparsed data not freed";
  EXPECT_EQ(live.device_info_sets, 0) << "device info sets not destroyed";
  EXPECT_EQ(live.registry_keys, 0) << "registry keys not closed";
  EXPECT_EQ(live.semaphore_handles, semaphore_handles) << "semaphore handles not closed";
}

// Every wait that took a lock's count was followed by a release that gave it
// back; failed waits and failed releases count for nothing.
inline void ExpectLockBalanced() {
  for (const auto& [name, tally] : sim::SemaphoreTakesAndReleases())
    EXPECT_EQ(tally.first, tally.second)
        << name << " taken " << tally.first << " times, released " << tally.second;
}

// Every request that went to the key went while this process held ex_sim.
inline void ExpectEveryRequestUnderLock() {
  for (const auto& call : sim::Calls())
    if (call.fn == "HidD_SetFeature") {
      EXPECT_EQ(call.num[1], 1u) << "request sent without the key lock";
    }
}

class KeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    sim::AddKey(kKeyPath, &key);
    std::strcpy(path, kKeyPath);
  }
  void TearDown() override {
    ExpectNothingOpen();
    ExpectLockBalanced();
  }

  KeyModel key;
  char path[260] = {};
};

// keyurl --trace: each report in hex as it goes; after each answer (or a
// request that got none) a line that says in words what the exchange was.
// With --json the lines are kept for the JSON object instead.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct TracePrinter {
  bool json = false;
  std::vector<std::string> lines;    // --json: the reports
  std::vector<std::string> decoded;  // --json: what each exchange was
  std::vector<unsigned char> request;  // the last request, until its answer
  bool pending = false;
};

// The library's trace hook (KeyurlHooks::trace), context a TracePrinter.
void PrintReport(bool sent, const unsigned char* report, std::size_t length, void* context);
// After the write: a last request that got no answer is said to have got none.
void FinishTrace(TracePrinter* printer);

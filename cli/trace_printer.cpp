// The reports of a write as keyurl --trace shows them.
#include "cli/trace_printer.h"

#include <cstdio>

#include "programs/common/hex_bytes.h"
#include "programs/common/report_decode.h"

namespace {

// With --json the line is kept in decoded or lines; otherwise it is printed at once, decoded lines
// indented with "  = ", and flushed so each report appears as it happens.
void Emit(TracePrinter* printer, const std::string& line, bool decoded) {
  if (printer->json) {
    (decoded ? printer->decoded : printer->lines).push_back(line);
  } else {
    std::printf("%s%s\n", decoded ? "  = " : "", line.c_str());
    std::fflush(stdout);
  }
}

}  // namespace

void FinishTrace(TracePrinter* printer) {
  if (!printer->pending) return;
  // Cleared before decoding, so a second call does nothing.
  printer->pending = false;
  Emit(printer, DecodeExchange(printer->request.data(), printer->request.size(), nullptr, 0), true);
}

void PrintReport(bool sent, const unsigned char* report, std::size_t length, void* context) {
  auto* printer = static_cast<TracePrinter*>(context);
  // A new request while one is pending means the earlier one got no answer: its decoded line comes
  // before the new request's hex.
  if (sent) FinishTrace(printer);
  Emit(printer, std::string(sent ? "> " : "< ") + HexBytes(report, length, " "), false);
  if (sent) {
    printer->request.assign(report, report + length);
    printer->pending = true;
  } else if (printer->pending) {
    printer->pending = false;
    Emit(printer, DecodeExchange(printer->request.data(), printer->request.size(), report, length),
         true);
  }
}

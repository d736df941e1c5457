// The simulated machine's state and the bookkeeping every service shares:
// the log, the fault points, fresh handle values, and lookups of objects.
#include "platform/sim/machine.h"

#include <cctype>
#include <cstddef>

namespace sim_machine {

// A function-local static, built on first use, shared by every service and test control.
Machine& M() {
  static Machine machine;
  return machine;
}

void Log(const std::string& fn, const std::string& arg, std::vector<unsigned long long> num,
         std::vector<std::uint8_t> data) {
  M().calls.push_back(sim::Call{fn, arg, std::move(num), std::move(data), false});
}

// Nth-call mode is checked first, and `fn_calls` counts only calls of that name. With
// FailNthCall("CreateFileA", 2), the second CreateFileA fails. Every point is counted either way.
bool CountFaultPoint(const char* what) {
  Machine& m = M();
  ++m.fault_points;
  if (!m.fail_fn.empty() && m.fail_fn == what && ++m.fn_calls == m.fail_nth) {
    m.failed_point = what;
    return true;
  }
  if (m.fail_at == 0 || m.fault_points != m.fail_at) return false;
  m.failed_point = what;
  return true;
}

bool Injected(const char* fn, DWORD own_error, DWORD* error) {
  if (!CountFaultPoint(fn)) return false;
  const DWORD code = M().fail_error != 0 ? M().fail_error : own_error;
  if (error != nullptr) *error = code;
  last_error = code;
  // Only the newest log entry is marked, and only when it belongs to this function, so functions
  // that log later do not mark another call's entry.
  if (!M().calls.empty() && M().calls.back().fn == fn) M().calls.back().injected = true;
  return true;
}

std::uintptr_t NewId() {
  Machine& m = M();
  // Values step by 0x10 from 0x1000. The first is 0x1010, and none is zero or
  // INVALID_HANDLE_VALUE.
  m.next_id += 0x10;
  return m.next_id;
}

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

Object* Find(HANDLE handle, Kind kind) {
  auto it = M().objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == M().objects.end() || it->second.kind != kind) return nullptr;
  return &it->second;
}

bool Fails(sim::HidInterface& hid, unsigned op) {
  // The ordinal is counted per operation from 0 before the check: failing_calls[op] = {1} fails
  // the second call only. A bit in `failing` fails every call of that operation.
  const int ordinal = hid.calls_made[op]++;
  auto it = hid.failing_calls.find(op);
  const bool by_ordinal = it != hid.failing_calls.end() && it->second.count(ordinal) != 0;
  if ((hid.failing & op) == 0 && !by_ordinal) return false;
  last_error = ERROR_GEN_FAILURE;
  return true;
}

}  // namespace sim_machine

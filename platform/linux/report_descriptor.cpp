// Reading a HID report descriptor for the capabilities HidP_GetCaps reports.
#include "platform/linux/report_descriptor.h"

#include <vector>

namespace {

// Item types and tags of the short item prefix byte (tag:4 type:2 size:2).
constexpr unsigned kTypeMain = 0;
constexpr unsigned kTypeGlobal = 1;
constexpr unsigned kTypeLocal = 2;
constexpr std::uint8_t kLongItemPrefix = 0xFE;

constexpr unsigned kMainInput = 0x8;
constexpr unsigned kMainOutput = 0x9;
constexpr unsigned kMainCollection = 0xA;
constexpr unsigned kMainFeature = 0xB;
constexpr unsigned kMainEndCollection = 0xC;

constexpr unsigned kGlobalUsagePage = 0x0;
constexpr unsigned kGlobalReportSize = 0x7;
constexpr unsigned kGlobalReportId = 0x8;
constexpr unsigned kGlobalReportCount = 0x9;
constexpr unsigned kGlobalPush = 0xA;
constexpr unsigned kGlobalPop = 0xB;

constexpr unsigned kLocalUsage = 0x0;

// The kernel's own limits: a descriptor beyond them never gets a hidraw node.
constexpr std::size_t kMaxPushDepth = 4;
constexpr std::uint32_t kMaxReportSize = 256;
constexpr std::uint32_t kMaxReportCount = 12288;

// The global items that decide report lengths; the rest (logical and physical
// ranges, units) do not, and are skipped.
struct GlobalState {
  std::uint32_t usage_page = 0;
  std::uint32_t report_size = 0;
  std::uint32_t report_count = 0;
  std::uint32_t report_id = 0;
};

enum ReportKind { kInput, kOutput, kFeature, kKinds };

struct ParseState {
  GlobalState global;
  std::vector<GlobalState> stack;
  // Bits per report ID (0: reports without an ID) for each kind.
  std::uint64_t bits[kKinds][256] = {};
  bool used_id[256] = {};
  std::uint32_t first_usage = 0;  // first Usage of the pending local items
  bool have_usage = false;
  unsigned depth = 0;
  bool top_level_seen = false;
  ReportLengths result;
};

std::uint32_t Unsigned(const std::uint8_t* data, unsigned size) {
  std::uint32_t value = 0;
  for (unsigned i = 0; i < size; ++i) value |= std::uint32_t{data[i]} << (8 * i);
  return value;
}

DescriptorError AddReportBits(ParseState* s, ReportKind kind) {
  std::uint64_t bits = std::uint64_t{s->global.report_size} * s->global.report_count;
  std::uint64_t& total = s->bits[kind][s->global.report_id];
  total += bits;
  // An empty item (count 0) makes no report, so it mixes no IDs either.
  if (bits != 0) s->used_id[s->global.report_id] = true;
  // Length in bytes plus the report ID byte must fit the 16-bit caps fields.
  if ((total + 7) / 8 + 1 > 0xFFFF) return DescriptorError::kReportTooLong;
  return DescriptorError::kNone;
}

DescriptorError MainItem(ParseState* s, unsigned tag) {
  DescriptorError error = DescriptorError::kNone;
  switch (tag) {
    case kMainInput: error = AddReportBits(s, kInput); break;
    case kMainOutput: error = AddReportBits(s, kOutput); break;
    case kMainFeature: error = AddReportBits(s, kFeature); break;
    case kMainCollection:
      if (s->depth == 0 && !s->top_level_seen) {
        s->top_level_seen = true;
        // A 4-byte usage carries its own page in the high half.
        std::uint32_t usage = s->have_usage ? s->first_usage : 0;
        s->result.usage = static_cast<std::uint16_t>(usage & 0xFFFF);
        s->result.usage_page = static_cast<std::uint16_t>(
            (usage >> 16) != 0 ? (usage >> 16) : s->global.usage_page);
      }
      ++s->depth;
      if (s->result.collections < 0xFFFF) ++s->result.collections;
      break;
    case kMainEndCollection:
      if (s->depth == 0) return DescriptorError::kUnbalancedCollection;
      --s->depth;
      break;
    default: break;  // reserved main tags carry nothing we need
  }
  s->have_usage = false;  // local items last until the next main item
  return error;
}

DescriptorError GlobalItem(ParseState* s, unsigned tag, std::uint32_t value) {
  switch (tag) {
    case kGlobalUsagePage: s->global.usage_page = value; break;
    case kGlobalReportSize:
      if (value > kMaxReportSize) return DescriptorError::kReportSizeTooLarge;
      s->global.report_size = value;
      break;
    case kGlobalReportCount:
      if (value > kMaxReportCount) return DescriptorError::kReportCountTooLarge;
      s->global.report_count = value;
      break;
    case kGlobalReportId:
      if (value == 0 || value > 255) return DescriptorError::kReportIdInvalid;
      s->global.report_id = value;
      break;
    case kGlobalPush:
      if (s->stack.size() >= kMaxPushDepth) return DescriptorError::kPushTooDeep;
      s->stack.push_back(s->global);
      break;
    case kGlobalPop:
      if (s->stack.empty()) return DescriptorError::kPopWithoutPush;
      s->global = s->stack.back();
      s->stack.pop_back();
      break;
    default: break;
  }
  return DescriptorError::kNone;
}

std::uint16_t LongestReport(const ParseState& s, ReportKind kind) {
  std::uint64_t longest = 0;
  bool any = false;
  for (unsigned id = 0; id < 256; ++id) {
    if (s.bits[kind][id] == 0) continue;
    any = true;
    std::uint64_t bytes = (s.bits[kind][id] + 7) / 8 + 1;
    if (bytes > longest) longest = bytes;
  }
  return any ? static_cast<std::uint16_t>(longest) : 0;
}

}  // namespace

bool ParseReportDescriptor(const std::uint8_t* data, std::size_t size, ReportLengths* out,
                           DescriptorError* error) {
  DescriptorError ignored;
  if (error == nullptr) error = &ignored;
  *error = DescriptorError::kNone;
  if (data == nullptr && size != 0) {
    *error = DescriptorError::kTruncated;
    return false;
  }
  ParseState s;
  std::size_t pos = 0;
  DescriptorError failed = DescriptorError::kNone;
  while (pos < size && failed == DescriptorError::kNone) {
    std::uint8_t prefix = data[pos];
    if (prefix == kLongItemPrefix) {
      // Long items: size byte, tag byte, data. No tags are defined for them.
      if (size - pos < 3) {
        failed = DescriptorError::kTruncated;
        break;
      }
      std::size_t length = data[pos + 1];
      if (size - pos - 3 < length) {
        failed = DescriptorError::kTruncated;
        break;
      }
      pos += 3 + length;
      continue;
    }
    unsigned data_size = prefix & 0x3;
    if (data_size == 3) data_size = 4;
    unsigned type = (prefix >> 2) & 0x3;
    unsigned tag = prefix >> 4;
    if (size - pos - 1 < data_size) {
      failed = DescriptorError::kTruncated;
      break;
    }
    std::uint32_t value = Unsigned(data + pos + 1, data_size);
    pos += 1 + data_size;
    if (type == kTypeMain) {
      failed = MainItem(&s, tag);
    } else if (type == kTypeGlobal) {
      failed = GlobalItem(&s, tag, value);
    } else if (type == kTypeLocal) {
      if (tag == kLocalUsage && !s.have_usage) {
        s.first_usage = value;
        s.have_usage = true;
      }
    }
    // Type 3 short items are reserved and skipped.
  }
  if (failed == DescriptorError::kNone && s.depth != 0) {
    failed = DescriptorError::kUnbalancedCollection;
  }
  if (failed == DescriptorError::kNone && s.used_id[0]) {
    for (unsigned id = 1; id < 256; ++id) {
      if (s.used_id[id]) {
        failed = DescriptorError::kMixedReportIds;
        break;
      }
    }
  }
  if (failed == DescriptorError::kNone) {
    s.result.input = LongestReport(s, kInput);
    s.result.output = LongestReport(s, kOutput);
    s.result.feature = LongestReport(s, kFeature);
    *out = s.result;
  }
  *error = failed;
  return failed == DescriptorError::kNone;
}

const char* DescriptorErrorName(DescriptorError error) {
  switch (error) {
    case DescriptorError::kNone: return "none";
    case DescriptorError::kTruncated: return "item runs past the end";
    case DescriptorError::kPopWithoutPush: return "Pop without Push";
    case DescriptorError::kPushTooDeep: return "Push nested too deep";
    case DescriptorError::kReportIdInvalid: return "Report ID 0 or above 255";
    case DescriptorError::kReportSizeTooLarge: return "Report Size too large";
    case DescriptorError::kReportCountTooLarge: return "Report Count too large";
    case DescriptorError::kReportTooLong: return "report too long";
    case DescriptorError::kMixedReportIds: return "reports with and without ID";
    case DescriptorError::kUnbalancedCollection: return "unbalanced collection";
  }
  return "unknown";
}

// The mounts a run of the gadget made, read from the mount table.
#include "gadget/mount_table.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string Unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(),
                                            [](char c) { return c >= '0' && c <= '7'; })) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

}  // namespace

namespace {

struct MountEntry {
  std::string source, point, type;
};

std::vector<MountEntry> Entries(const std::string& table) {
  std::vector<MountEntry> entries;
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    MountEntry e;
    if (!(fields >> e.source >> e.point >> e.type)) continue;
    e.source = Unescape(e.source);
    e.point = Unescape(e.point);
    entries.push_back(e);
  }
  return entries;
}

}  // namespace

std::string ReadMountTable() {
  std::ifstream in("/proc/self/mounts");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> MountPointsOf(const std::string& table, const std::string& type,
                                       const std::string& source) {
  std::vector<std::string> points;
  for (const MountEntry& e : Entries(table)) {
    if (e.type == type && e.source == source) points.push_back(e.point);
  }
  return points;
}

bool IsMountedAt(const std::string& table, const std::string& type, const std::string& point) {
  for (const MountEntry& e : Entries(table)) {
    if (e.type == type && e.point == point) return true;
  }
  return false;
}

std::string FirstUdc(const std::string& class_dir) {
  std::error_code error;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(class_dir, error)) {
    names.push_back(entry.path().filename().string());
  }
  if (names.empty()) return "";
  return *std::min_element(names.begin(), names.end());
}

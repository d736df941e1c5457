// The virtual key's file with any bytes in it: either it loads as a key that
// saves and loads back the same, or it is refused with a sentence and left
// exactly as it was. Either way nothing else is left beside it: no lock
// file, no temporary file.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "programs/common/key_file.h"

namespace {

// A directory of this run's own, removed at exit. The name is never freed:
// the exit handler that removes the directory runs after static destructors.
const std::string& Directory() {
  static const std::string* directory = [] {
    std::string pattern = (FuzzTemporaryDirectory() / "keyurl-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    auto* made = new std::string(pattern);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Directory(), ignored);
    });
    return made;
  }();
  return *directory;
}

// The names in the directory, sorted.
std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Directory()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = Directory() + "/key";
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  KeyModel key;
  std::string error;
  const std::string copy = Directory() + "/copy";
  std::filesystem::remove(copy);
  if (!KeyFileLoad(file, &key, &error)) {
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(ReadAll(file) == bytes);
    FUZZ_CHECK(Names() == std::vector<std::string>{"key"});
    return 0;
  }
  FUZZ_CHECK(error.empty());
  FUZZ_CHECK(std::memcmp(key.memory, bytes.data(), KEY_MODEL_MEMORY) == 0);
  // Saved, the key loads back the same; the file is then a whole key file.
  FUZZ_CHECK(KeyFileSave(copy, key, &error));
  KeyModel again;
  FUZZ_CHECK(KeyFileLoad(copy, &again, &error));
  FUZZ_CHECK(std::memcmp(again.memory, key.memory, KEY_MODEL_MEMORY) == 0);
  FUZZ_CHECK(again.type == key.type);
  FUZZ_CHECK(std::memcmp(again.password, key.password, 8) == 0);
  FUZZ_CHECK(ReadAll(copy).size() == KEY_FILE_SIZE);
  FUZZ_CHECK((Names() == std::vector<std::string>{"copy", "key"}));
  return 0;
}

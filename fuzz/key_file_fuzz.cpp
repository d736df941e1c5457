// The virtual key's file with any bytes in it: either it loads as a key that
// saves and loads back the same, or it is refused with a sentence and left
// exactly as it was.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/fuzz_input.h"
#include "keymodel/key_file.h"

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
  if (!KeyFileLoad(file, &key, &error)) {
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(ReadAll(file) == bytes);
    return 0;
  }
  FUZZ_CHECK(error.empty());
  FUZZ_CHECK(std::memcmp(key.memory, bytes.data(), KEY_MODEL_MEMORY) == 0);
  // Saved, the key loads back the same; the file is then a whole key file.
  const std::string copy = Directory() + "/copy";
  FUZZ_CHECK(KeyFileSave(copy, key, &error));
  KeyModel again;
  FUZZ_CHECK(KeyFileLoad(copy, &again, &error));
  FUZZ_CHECK(std::memcmp(again.memory, key.memory, KEY_MODEL_MEMORY) == 0);
  FUZZ_CHECK(again.type == key.type);
  FUZZ_CHECK(std::memcmp(again.password, key.password, 8) == 0);
  FUZZ_CHECK(ReadAll(copy).size() == KEY_FILE_SIZE);
  return 0;
}

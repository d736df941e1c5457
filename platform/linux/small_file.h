// Reading the kernel's small text files (sysfs attributes, /proc/devices)
// with plain reads. Discovery and every open read some; a C++ stream would
// first build its locale, which in a fresh process costs more than the read.
#pragma once

#include <cstddef>
#include <string>

namespace keyurl_linux {

// The whole file at path, up to limit bytes (more is refused: these files are
// short, and a longer one is not the file meant). False when it cannot be
// opened or read; a failed allocation throws std::bad_alloc after closing it.
bool ReadSmallFile(const std::string& path, std::string* text, std::size_t limit = 64 * 1024);

}  // namespace keyurl_linux

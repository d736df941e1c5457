// What the command checks of its input, per platform.
#pragma once

#include <string>

// What is at a --device path where no key answered, as the end of a sentence
// ("it is a directory, not a device"); empty when it may be a key that does
// not answer.
std::string DescribeDevicePath(const std::string& path);

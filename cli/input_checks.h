// What the command checks of its input, per platform.
#pragma once

#include <string>

// False with a sentence in *error when the web address is not text of the
// user's character set: such bytes would go into the key as they are and
// come out of it as garbage.
bool UrlIsText(const std::string& url, std::string* error);

// What is at a --device path where no key answered, as the end of a sentence
// ("it is a directory, not a device"); empty when it may be a key that does
// not answer.
std::string DescribeDevicePath(const std::string& path);

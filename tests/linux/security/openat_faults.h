// openat(2) of one name failing with one errno, in a test program linked with
// --wrap=openat; FailOpenatOf(nullptr, 0) ends it.
#pragma once

void FailOpenatOf(const char* name, int error);

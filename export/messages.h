// The three answers of SetWebAddr, NUL-terminated, in code page 936 (GBK).
#pragma once

extern const char kSuccessMessage[11];
extern const char kLengthMessage[42];
extern const char kWriteFailureMessage[37];

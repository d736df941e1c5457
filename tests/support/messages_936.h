// The two messages SetWebAddr gives a host, as the host receives them: in
// code page 936. Written out byte for byte here, apart from the library's
// own table, so that a change to either shows.
#pragma once

#include <string>

// "设置成功。"
inline const std::string kSuccess936 = "\xC9\xE8\xD6\xC3\xB3\xC9\xB9\xA6\xA1\xA3";
// "写入加密锁错误，可能是写密码不正确。"
inline const std::string kWriteFailure936 =
    "\xD0\xB4\xC8\xEB\xBC\xD3\xC3\xDC\xCB\xF8\xB4\xED\xCE\xF3\xA3\xAC\xBF\xC9\xC4\xDC\xCA\xC7"
    "\xD0\xB4\xC3\xDC\xC2\xEB\xB2\xBB\xD5\xFD\xC8\xB7\xA1\xA3";

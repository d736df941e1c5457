// The requests a 20-byte web address costs, as `--trace` prints them: the
// marker "Kelmor6A" at 320, the flag 1 at 328, the length 20 at 329, the type
// query, then the address itself from 330 on. Written out byte for byte (21
// bytes, the key's feature report length) so that any change to the protocol
// shows here.
#pragma once

#include <string>
#include <vector>

inline const char kTwentyByteUrl[] = "https://kelmor.cn/ab";

// Keys of any type but 3: blocks of 8, 8 and 4 bytes at 330, 338 and 346.
inline const std::vector<std::string> kBlockKeyRequests = {
    "> 02 13 02 40 08 3A 7C 5E 91 3A 7C 5E 91 4B 65 6C 6D 6F 72 36 41",
    "> 02 13 02 48 01 3A 7C 5E 91 3A 7C 5E 91 01 00 00 00 00 00 00 00",
    "> 02 13 02 49 01 3A 7C 5E 91 3A 7C 5E 91 14 00 00 00 00 00 00 00",
    "> 02 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
    "> 02 13 02 4A 08 3A 7C 5E 91 3A 7C 5E 91 68 74 74 70 73 3A 2F 2F",
    "> 02 13 02 52 08 3A 7C 5E 91 3A 7C 5E 91 6B 65 6C 6D 6F 72 2E 63",
    "> 02 13 02 5A 04 3A 7C 5E 91 3A 7C 5E 91 6E 2F 61 62 00 00 00 00",
};

// Type-3 keys: one byte write per byte, bank 0x60 for addresses 330 to 349.
inline const std::vector<std::string> kBytewiseKeyRequests = {
    "> 02 13 02 40 08 3A 7C 5E 91 3A 7C 5E 91 4B 65 6C 6D 6F 72 36 41",
    "> 02 13 02 48 01 3A 7C 5E 91 3A 7C 5E 91 01 00 00 00 00 00 00 00",
    "> 02 13 02 49 01 3A 7C 5E 91 3A 7C 5E 91 14 00 00 00 00 00 00 00",
    "> 02 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
    "> 02 11 60 4A 68 3A 7C 5E 91 3A 7C 5E 91 00 00 00 00 00 00 00 00",
    "> 02 11 60 4B 74 3A 7C 5E 91 3A 7C 5E 91 00 00 00 00 00 00 00 00",
    "> 02 11 60 4C 74 3A 7C 5E 91 3A 7C 5E 91 00 00 00 00 00 00 00 00",
    "> 02 11 60 4D 70 3A 7C 5E 91 3A 7C 5E 91 00 00 00 00 00 00 00 00",
    "> 02 11 60 4E 73 3A 7C 5E 91 3A 7C 5E 91 00 00 00 00 00 00 00 00",
    "> 02 11 60 4F 3A 3A 7C 5E 91 3A 7C 5E 91 00 00 00 00 00 00 00 00",
    "> 02 11 60 50 2F 3A 7C 5E 91 3A 7C 5E 91 00 00 00 00 00 00 00 00",
    "> 02 11 60 51 2F 3A 7C 5E 91 3A 7C 5E 91 00 00 00 00 00 00 00 00",
    "> 02 11 60 52 6B 3A 7C 5E 91 3A 7C 5E 91 00 00 00 00 00 00 00 00",
    "> 02 11 60 53 65 3A 7C 5E 91 3A 7C 5E 91 00 00 00 00 00 00 00 00",
    "> 02 11 60 54 6C 3A 7C 5E 91 3A 7C 5E 91 00 00 00 00 00 00 00 00",
    "> 02 11 60 55 6D 3A 7C 5E 91 3A 7C 5E 91 00 00 00 00 00 00 00 00",
    "> 02 11 60 56 6F 3A 7C 5E 91 3A 7C 5E 91 00 00 00 00 00 00 00 00",
    "> 02 11 60 57 72 3A 7C 5E 91 3A 7C 5E 91 00 00 00 00 00 00 00 00",
    "> 02 11 60 58 2E 3A 7C 5E 91 3A 7C 5E 91 00 00 00 00 00 00 00 00",
    "> 02 11 60 59 63 3A 7C 5E 91 3A 7C 5E 91 00 00 00 00 00 00 00 00",
    "> 02 11 60 5A 6E 3A 7C 5E 91 3A 7C 5E 91 00 00 00 00 00 00 00 00",
    "> 02 11 60 5B 2F 3A 7C 5E 91 3A 7C 5E 91 00 00 00 00 00 00 00 00",
    "> 02 11 60 5C 61 3A 7C 5E 91 3A 7C 5E 91 00 00 00 00 00 00 00 00",
    "> 02 11 60 5D 62 3A 7C 5E 91 3A 7C 5E 91 00 00 00 00 00 00 00 00",
};

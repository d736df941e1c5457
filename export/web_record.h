// The web address record in the key's memory, from address 320 on:
// marker (8 bytes), flag (1), URL length (1), URL bytes (no terminator).
#pragma once

constexpr int WEB_RECORD_MARKER_ADDRESS = 320;
constexpr int WEB_RECORD_FLAG_ADDRESS = 328;
constexpr int WEB_RECORD_LENGTH_ADDRESS = 329;
constexpr int WEB_RECORD_URL_ADDRESS = 330;
constexpr unsigned char WEB_RECORD_MARKER[8] = {'K', 'e', 'l', 'm', 'o', 'r', '6', 'A'};
constexpr unsigned char WEB_RECORD_FLAG = 1;
// The length byte holds at most 255; the string writer stores at most
// 495 - 330 = 165 bytes.
constexpr int WEB_RECORD_LENGTH_LIMIT = 255;
constexpr int WEB_RECORD_URL_LIMIT = 165;
// Both password words are this text.
constexpr const char* WEB_RECORD_PASSWORD = "3A7C5E91";

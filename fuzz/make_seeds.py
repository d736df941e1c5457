#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora (fuzz/corpus/NAME/*), small inputs in
each target's input layout (see the comments at the top of each *_fuzz.cpp).
Run from anywhere; it rewrites the seed files it makes and leaves others."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def piece(data, wide=False):
    return (struct.pack("<H", len(data)) if wide else bytes([len(data)])) + data


# The key's descriptor: vendor page, feature reports 1 and 2 of 20 bytes.
KEY = bytes([0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
             0x75, 0x08, 0x95, 0x14, 0x85, 0x01, 0x09, 0x01, 0xB1, 0x02, 0x85, 0x02,
             0x09, 0x02, 0xB1, 0x02, 0xC0])
MOUSE = bytes([0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09,
               0x19, 0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01,
               0x81, 0x02, 0x95, 0x01, 0x75, 0x05, 0x81, 0x01, 0x05, 0x01, 0x09, 0x30,
               0x09, 0x31, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06,
               0xC0, 0xC0])
put("report_descriptor", "key", KEY)
put("report_descriptor", "mouse", MOUSE)
put("report_descriptor", "empty", b"")
put("report_descriptor", "push_pop_long_item",
    bytes([0x05, 0x01, 0xA4, 0x75, 0x08, 0x95, 0x40, 0xB1, 0x02, 0xB4, 0xFE, 0x02, 0x10,
           0xAA, 0xBB, 0x96, 0x00, 0x30, 0x76, 0x00, 0x01, 0x81, 0x02]))
put("report_descriptor", "four_byte_usage", bytes([0x0B, 0x01, 0x00, 0x0C, 0x00, 0xA1, 0x01, 0xC0]))
put("report_descriptor", "truncated", KEY[:10] + bytes([0x27, 0x01]))

# key_answers: flags (bit 0 type 3, bit 1 empty path, bits 6 and 7 any
# report length), report length (2 bytes), URL length, [type], answers (length, bytes).
URL20 = 20
put("key_answers", "key_type_0", bytes([0]) + struct.pack("<H", 21) + bytes([URL20, 0]))
put("key_answers", "key_type_3_empty_path", bytes([3]) + struct.pack("<H", 21) + bytes([URL20]))
put("key_answers", "forged_success",
    bytes([0]) + struct.pack("<H", 21) + bytes([5, 0]) + piece(b"\x00\x01") * 6)
put("key_answers", "type_from_answer_then_refusal",
    bytes([0]) + struct.pack("<H", 21) + bytes([9, 0]) + piece(b"\x00") * 3 + piece(b"\x03")
    + piece(b"\x00\x00"))
put("key_answers", "short_reports", bytes([0]) + struct.pack("<H", 13) + bytes([4, 0]))
put("key_answers", "long_reports", bytes([0xC0]) + struct.pack("<H", 4097) + bytes([30, 7]))
put("key_answers", "no_report", bytes([2]) + struct.pack("<H", 0) + bytes([1, 0]))

# registry_names: key index, then names (2-byte length, bytes).
GUID = b"#{4d1e55b2-f16f-11cf-88cb-001111000030}"
KEYNAME = b"##?#HID#Vid_3689&Pid_8762#fuzzkey"
put("registry_names", "the_key", bytes([0]) + piece(KEYNAME, True))
put("registry_names", "others_first",
    bytes([0]) + piece(b"##?#HID#Vid_045e&Pid_0040#mouse" + GUID, True)
    + piece(b"##?#HID#Vid_3689&Pid_8762#gone" + GUID, True) + piece(KEYNAME, True))
put("registry_names", "second_key", bytes([1]) + piece(KEYNAME, True) + piece(KEYNAME.lower(), True))
put("registry_names", "long_names",
    bytes([0]) + piece(b"##?#HID#Vid_3689&Pid_8762#" + b"x" * 233, True)
    + piece(b"##?#HID#Vid_3689&Pid_8762#" + b"y" * 174, True)
    + piece(b"##?#HID#Vid_3689&Pid_8762#" + b"z" * 300, True) + piece(KEYNAME, True))
put("registry_names", "short_names", bytes([0]) + piece(b"", True) + piece(b"##?#", True)
    + piece(b"##?#HID#Vid_3689", True) + piece(KEYNAME, True))

# sysfs: number of entries, each entry's name (1-byte length) and uevent
# (2-byte length), then bcdDevice (1-byte length), then text for ParseHidId.
def uevent(vendor, product, name):
    return (b"DRIVER=hid-generic\nHID_ID=0003:%08X:%08X\nHID_NAME=%s\n"
            b"HID_PHYS=usb-0000:00:14.0-1/input0\nMODALIAS=hid:b0003g0001\n"
            % (vendor, product, name))
put("sysfs", "key_and_mouse",
    bytes([2]) + piece(b"hidraw10") + piece(uevent(0x046D, 0xC077, b"Mouse"), True)
    + piece(b"hidraw2") + piece(uevent(0x3689, 0x8762, b"Key"), True) + piece(b"0100\n")
    + b"HID_ID=0003:00003689:00008762\n")
put("sysfs", "odd_entries",
    bytes([3]) + piece(b"hidraw99999999999") + piece(b"HID_ID=::\n", True)
    + piece(b"hidraw") + piece(b"HID_ID=0003:000000003689:8762\nHID_NAME=\n", True)
    + piece(b"hidrawx1") + piece(b"", True) + piece(b"-1") + b"HID_ID=ffff:ffff:ffff")
put("sysfs", "no_entries", bytes([0]) + piece(b"fffff") + b"HID_ID=0003:00003689")

# key_file: the file's bytes.
memory = bytearray(2048)
memory[320:330] = b"Kelmor6A\x01\x14"
memory[330:350] = b"https://kelmor.cn/ab"
put("key_file", "whole_key", bytes(memory) + b"\x03" + bytes.fromhex("3A7C5E913A7C5E91"))
put("key_file", "memory_only", bytes(memory))
put("key_file", "empty", b"")
put("key_file", "one_byte_short", bytes(memory) + b"\x00" * 8)
put("key_file", "one_byte_long", bytes(memory) + b"\x00" * 10)

#!/usr/bin/env python3
"""--json output of keyurl and keyurl-virtual is well-formed JSON in UTF-8,
whatever bytes a device path, a web address or a key file's path holds.

Every output is read by a strict reader: UTF-8 with no error, RFC 8259 with
no NaN or Infinity, no key twice in an object, no escaped lone surrogate, and
no control character (C0, DEL, C1) left unescaped. A path or web address
that is not well-formed UTF-8 must read as Python's own decoder replaces it
(one U+FFFD per bad piece) and come back byte for byte from its "_hex"
companion; one that is well-formed must read as it is, with no companion.

The key keeps a web address in code page 936. Web addresses of any bytes
reach the key through --url-hex, unconverted: "url" is their text read as
code page 936, and "url_hex" always holds every byte. A typed address in a
Latin-1 locale (made with localedef into a scratch directory) is converted,
and one with a character code page 936 lacks is refused as wrong usage, said
in the one JSON object.

Arguments: KEYURL KEYURL_VIRTUAL. Exits 1 naming each failure.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Bytes that are not well-formed UTF-8, and some that are but need care.
CASES = [
    ("lone_ff", b"\xff"),
    ("continuation_alone", b"\x80"),
    ("overlong_slash", b"\xc0\xaf"),
    ("overlong_three_bytes", b"\xe0\x80\xaf"),
    ("overlong_four_bytes", b"\xf0\x80\x80\xaf"),
    ("surrogate_high", b"\xed\xa0\x80"),
    ("surrogate_low", b"\xed\xbf\xbf"),
    ("above_10ffff", b"\xf4\x90\x80\x80"),
    ("truncated_at_end", b"\xe4\xbd"),
    ("truncated_inside", b"\xe4\xbd/a\xf0\x9f\x98"),
    ("latin1_text", "caf\u00e9".encode("latin-1")),
    ("controls_and_del", b"\x01\x08\t\n\r\x1b[31m\x7f"),
    ("c1_controls", "\u0085\u009b".encode("utf-8")),
    ("quote_and_backslash", b'"\\"\\u0000'),
    ("utf8_text", "\u00e9\u4f60\U0001f600".encode("utf-8")),
    ("real_replacement_character", "a\ufffdb".encode("utf-8")),
    ("invisible_characters", "\u202egnp.exe\u200b\ufeff\U000e0001".encode("utf-8")),
]

# Controls, and the characters a terminal does not show but that change how
# the text around them reads (bidirectional overrides, zero-width
# characters, the tag characters): escaped in the output, never raw.
CONTROL = re.compile("[\x00-\x1f\x7f-\x9f\u00ad\u061c\u200b-\u200f\u2028-\u202e\u2060-\u206f"
                     "\ufeff\ufff9-\ufffb\ufffe\uffff\U000e0000-\U000e007f]")


class Failures:
    def __init__(self):
        self.items = []

    def add(self, where, what):
        self.items.append("%s: %s" % (where, what))


def strict_json(raw):
    """The value of raw, which must be one JSON text in UTF-8; raises
    ValueError saying why not."""
    text = raw.decode("utf-8", "strict")

    def no_constant(name):
        raise ValueError("%s is not JSON" % name)

    def no_duplicates(pairs):
        keys = [key for key, _ in pairs]
        if len(set(keys)) != len(keys):
            raise ValueError("a key twice in one object: %r" % keys)
        return dict(pairs)

    value = json.loads(text, parse_constant=no_constant, object_pairs_hook=no_duplicates)

    def walk(item):
        if isinstance(item, str):
            item.encode("utf-8", "strict")  # an escaped lone surrogate fails here
        elif isinstance(item, list):
            for element in item:
                walk(element)
        elif isinstance(item, dict):
            for key, element in item.items():
                walk(key)
                walk(element)

    walk(value)
    if CONTROL.search(text.rstrip("\n")):
        raise ValueError("a control character unescaped")
    if not text.endswith("}\n") or text.count("\n") != 1:
        raise ValueError("not one line")
    return value


def run(argv, env_extra):
    env = dict(os.environ, **env_extra)
    return subprocess.run(argv, capture_output=True, env=env, timeout=30)


def parsed(failures, where, result):
    try:
        return strict_json(result.stdout)
    except (UnicodeDecodeError, ValueError) as error:
        failures.add(where, "not strict JSON (%s): %r" % (error, result.stdout))
        return None


def check_member(failures, where, obj, name, raw):
    """obj[name] is raw as text, and obj[name + "_hex"] holds raw when it
    is not well-formed UTF-8."""
    try:
        raw.decode("utf-8", "strict")
        well_formed = True
    except UnicodeDecodeError:
        well_formed = False
    text = raw.decode("utf-8", "replace")
    if obj.get(name) != text:
        failures.add(where, "%s is %r, not %r" % (name, obj.get(name), text))
    companion = name + "_hex"
    if well_formed:
        if companion in obj:
            failures.add(where, "%s given for well-formed text" % companion)
        return
    hex_form = obj.get(companion)
    if not isinstance(hex_form, str) or not re.fullmatch("(?:[0-9A-F]{2})*", hex_form):
        failures.add(where, "%s is %r, not upper-case hex" % (companion, hex_form))
    elif bytes.fromhex(hex_form) != raw:
        failures.add(where, "%s gives %r, not %r" % (companion, bytes.fromhex(hex_form), raw))


def check_url(failures, where, obj, raw):
    """obj["url"] is raw read as code page 936 and obj["url_hex"] is raw."""
    hex_form = obj.get("url_hex")
    if hex_form != raw.hex().upper():
        failures.add(where, "url_hex is %r, not %r" % (hex_form, raw.hex().upper()))
    url = obj.get("url")
    try:
        text = raw.decode("gbk", "strict")
    except UnicodeDecodeError:
        text = None
    if text is not None and url != text:
        failures.add(where, "url is %r, not %r" % (url, text))
    if not isinstance(url, str) or not url.startswith("http://x/"):
        failures.add(where, "url is %r" % url)


def main():
    keyurl, virtual = (os.fsencode(arg) for arg in sys.argv[1:3])
    failures = Failures()
    work = tempfile.mkdtemp(prefix="keyurl-json-")
    try:
        work_b = os.fsencode(work)
        utf8 = {"LC_ALL": "C.UTF-8"}
        locales = os.path.join(work, "locales")
        os.mkdir(locales)
        made = subprocess.run(["localedef", "-i", "en_US", "-f", "ISO-8859-1",
                               os.path.join(locales, "en_US.ISO-8859-1")],
                              capture_output=True, text=True)
        if made.returncode != 0:
            failures.add("setup", "localedef made no Latin-1 locale: %s" % made.stderr.strip())
        # glibc's newlocale never frees its copy of LOCPATH: in the
        # sanitizers' build, LeakSanitizer would fail every command here.
        suppressions = os.path.join(work, "lsan-suppressions")
        with open(suppressions, "w") as f:
            f.write("leak:__argz_add_sep\n")
        lsan = ":".join(filter(None, [os.environ.get("LSAN_OPTIONS"), "suppressions=" + suppressions]))
        latin1 = {"LOCPATH": locales, "LC_ALL": "en_US.ISO-8859-1", "LSAN_OPTIONS": lsan}

        for name, raw in CASES:
            # A --device path of these bytes, on real keys and the virtual key.
            device = b"/dev/hidraw-" + raw
            key_file = work_b + b"/device-" + name.encode()
            for program, argv in (("keyurl", [keyurl]),
                                  ("keyurl-virtual", [virtual, b"--key-file", key_file])):
                where = "%s set --device %s" % (program, name)
                result = run(argv + [b"--json", b"set", b"http://x/", b"--device", device], utf8)
                if result.returncode != 1:
                    failures.add(where, "exit status %d: %r" % (result.returncode, result.stderr))
                obj = parsed(failures, where, result)
                if obj is None:
                    continue
                if obj.get("stored") is not False:
                    failures.add(where, "stored is %r" % obj.get("stored"))
                check_member(failures, where, obj, "device", device)
                check_url(failures, where, obj, b"http://x/")
                text = device.decode("utf-8", "replace")
                if obj.get("error") != "no_key_at_device" or text not in obj.get("error_message", ""):
                    failures.add(where, "the error %r: %r does not name %r"
                                 % (obj.get("error"), obj.get("error_message"), text))

            # A web address of these bytes, stored in the virtual key, in a
            # key file whose path holds them too.
            directory = work_b + b"/key-" + name.encode() + b"-" + raw.replace(b"/", b"_")
            os.mkdir(directory)
            key_file = directory + b"/key"
            url = b"http://x/" + raw
            where = "keyurl-virtual set --url-hex %s" % name
            result = run([virtual, b"--key-file", key_file, b"--json", b"set", b"--url-hex",
                          url.hex().encode()], utf8)
            if result.returncode != 0:
                failures.add(where, "exit status %d: %r" % (result.returncode, result.stderr))
            obj = parsed(failures, where, result)
            if obj is not None:
                if obj.get("stored") is not True:
                    failures.add(where, "stored is %r" % obj.get("stored"))
                check_url(failures, where, obj, url)
            where = "keyurl-virtual show %s" % name
            result = run([virtual, b"--key-file", key_file, b"--json", b"show"], utf8)
            obj = parsed(failures, where, result)
            if obj is not None:
                check_member(failures, where, obj, "key_file", key_file)
                check_url(failures, where, obj, url)
                if obj.get("length") != len(url):
                    failures.add(where, "length %r, not %d" % (obj.get("length"), len(url)))

        # Typed text in a Latin-1 locale: converted to code page 936, or
        # refused when it has no form there.
        key_file = work_b + b"/latin1-key"
        for typed, stored in ((b"http://x/caf\xe9", b"http://x/caf\xa8\xa6"),
                              (b"http://x/\xa0", None), (b"http://x/\x85", None)):
            where = "keyurl-virtual set %r in Latin-1" % typed
            result = run([virtual, b"--key-file", key_file, b"--json", b"set", typed], latin1)
            if stored is None:
                # Refused as wrong usage, said as JSON.
                obj = parsed(failures, where, result)
                if (result.returncode != 2 or obj is None or obj.get("error") != "usage"
                        or "code page 936" not in obj.get("error_message", "")):
                    failures.add(where, "not refused: %d %r" % (result.returncode, result.stdout))
                continue
            obj = parsed(failures, where, result)
            if obj is not None:
                check_url(failures, where, obj, stored)

        # The error names what a --device link points to: bytes from the
        # file system, not from the user.
        link = work_b + b"/link"
        target = b"/nowhere/\xff\xed\xa0\x80\x1b"
        os.symlink(target, link)
        where = "keyurl set --device LINK"
        result = run([keyurl, b"--json", b"set", b"http://x/", b"--device", link], utf8)
        obj = parsed(failures, where, result)
        if obj is not None:
            text = target.decode("utf-8", "replace")
            if text not in obj.get("error_message", ""):
                failures.add(where, "the error %r does not name %r" % (obj.get("error_message"), text))
            check_member(failures, where, obj, "device", link)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    for failure in failures.items:
        print("FAIL " + failure)
    if failures.items:
        return 1
    print("--json: %d cases of path and web address bytes, every output strict JSON" % len(CASES))
    return 0


if __name__ == "__main__":
    sys.exit(main())

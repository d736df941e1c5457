#!/usr/bin/env python3
"""The manual pages against what they describe.

- every page formats without a warning from groff (man macros, tbl, UTF-8
  input as man-db gives it);
- a command's page names every option and command its --help lists, and no
  option the command does not have;
- SetWebAddr(3) shows the declaration that include/keyurl.h makes;
- keyurl(1) and keyurl-virtual(1) have a MESSAGES section that a terminal in
  the C locale still shows: each of the library's three messages with its
  English meaning and its code page 936 bytes, which must be the bytes of the
  Chinese text the page gives; an EXIT STATUS entry for every command their
  --help lists; and the rule for the web address's bytes (code page 936,
  --url-hex).

Arguments: --man-dir DIR --header keyurl.h [PAGE=PROGRAM ...], PAGE a
section-1 page in DIR and PROGRAM the built command it documents. Exits 1
naming each failure.
"""
import argparse
import os
import re
import subprocess
import sys


def groff_warnings(page):
    result = subprocess.run(["groff", "-k", "-t", "-man", "-Tutf8", "-ww", "-z", page],
                            capture_output=True, text=True,
                            env=dict(os.environ, LC_ALL="C.UTF-8"))
    return (result.stderr.strip() or ("exit status %d" % result.returncode
                                      if result.returncode else ""))


def help_words(program):
    """The options and the commands that `program --help` lists."""
    text = subprocess.run([program, "--help"], capture_output=True, text=True,
                          check=True).stdout
    options = set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*|-[a-z])\b", text))
    commands = set()
    in_commands = False
    for line in text.splitlines():
        if line.endswith(":"):
            in_commands = line == "Commands:"
            continue
        match = re.match(r"  ([a-z]+)\b", line)
        if in_commands and match:
            commands.add(match.group(1))
    return options, commands


def page_options(source):
    """Options as the page's roff source writes them (\\-\\-device, \\-h)."""
    found = set()
    for match in re.finditer(r"(?<![\w\\-])((?:\\-){1,2})([a-z][a-z]*(?:\\-[a-z]+)*)", source):
        dashes = "-" * (len(match.group(1)) // 2)
        found.add(dashes + match.group(2).replace("\\-", "-"))
    return found


def check_command_page(path, program):
    failures = []
    with open(path, encoding="utf-8") as f:
        source = f.read()
    options, commands = help_words(program)
    documented = page_options(source)
    for option in sorted(options - documented):
        failures.append("%s does not document %s" % (path, option))
    long_documented = {o for o in documented if o.startswith("--")}
    for option in sorted(long_documented - options):
        failures.append("%s documents %s, which %s does not have" % (path, option, program))
    for command in sorted(commands):
        if not re.search(r"^\.(B|BI) %s\b" % command, source, re.M):
            failures.append("%s has no entry for the command %s" % (path, command))
    return failures


# The library's messages: their text, and words of the meaning the page must
# give in English.
MESSAGES = [
    ("设置成功。", "The setting succeeded"),
    ("写入加密锁错误，可能是写密码不正确。", "Writing to the key failed"),
    ("输入的网址不能大于255个字符，请重新输入。", "may not exceed 255 characters"),
]


def ascii_rendering(path):
    """The page as man shows it in the C locale: no character beyond ASCII."""
    result = subprocess.run(["groff", "-k", "-t", "-man", "-Tascii", path],
                            capture_output=True, env=dict(os.environ, LC_ALL="C"))
    text = result.stdout.decode("ascii", "replace")
    return re.sub(r".\x08", "", text)  # overstrikes for bold and underline


def section(text, name):
    match = re.search(r"^%s\n(.*?)(?=^[A-Z][A-Z' ]+\n|\Z)" % re.escape(name), text, re.M | re.S)
    return match.group(1) if match else None


def check_messages_and_statuses(path, program):
    failures = []
    with open(path, encoding="utf-8") as f:
        source = f.read()
    shown = ascii_rendering(path)
    messages = section(shown, "MESSAGES")
    if messages is None:
        return ["%s has no MESSAGES section" % path]
    flat = re.sub(r"\s+", " ", messages)
    source_messages = source.split(".SH MESSAGES", 1)[-1].split("\n.SH ", 1)[0]
    for chinese, meaning in MESSAGES:
        if not re.search(r"^\.B %s$" % re.escape(chinese), source_messages, re.M):
            failures.append("%s does not give the message %s" % (path, chinese))
        expected = " ".join("%02X" % b for b in chinese.encode("gbk"))
        # The bytes as the page gives them after this message.
        after = source_messages.split(chinese, 1)[-1]
        given = re.search(r"Bytes: ((?:[0-9A-F]{2}\s+)*[0-9A-F]{2})\.", after)
        if not given or re.sub(r"\s+", " ", given.group(1)) != expected:
            failures.append("%s gives %s the bytes %r, not %s" %
                            (path, chinese, given and given.group(1), expected))
        if meaning not in flat or expected not in flat:
            failures.append("%s in the C locale shows no %r with bytes %s" % (path, meaning, expected))

    statuses = section(shown, "EXIT STATUS")
    _, commands = help_words(program)
    for command in sorted(commands):
        if statuses is None or not re.search(r"^ {7}%s\b" % command, statuses, re.M):
            failures.append("%s has no exit status for the command %s" % (path, command))
    flat_page = re.sub(r"\s+", " ", shown)
    for phrase in ("code page 936", "--url-hex"):
        if phrase not in flat_page:
            failures.append("%s does not say how the web address is stored (%s)" % (path, phrase))
    return failures


def normalized(declaration):
    return re.sub(r"\s+", "", declaration)


def check_function_page(path, header):
    with open(header, encoding="utf-8") as f:
        declared = re.search(r"int\s+KEYURL_CALL\s+SetWebAddr\([^)]*\);", f.read())
    with open(path, encoding="utf-8") as f:
        synopsis = re.search(r'^\.BI "int SetWebAddr\(.*$', f.read(), re.M)
    if not declared or not synopsis:
        return ["%s or %s has no declaration of SetWebAddr" % (path, header)]
    header_form = normalized(declared.group(0).replace("KEYURL_CALL", ""))
    page_form = normalized(synopsis.group(0)[4:].replace('"', ""))
    if header_form != page_form:
        return ["%s declares %s, the header %s" % (path, page_form, header_form)]
    return []


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--man-dir", required=True)
    parser.add_argument("--header", required=True)
    parser.add_argument("commands", nargs="*", metavar="PAGE=PROGRAM")
    args = parser.parse_args()

    failures = []
    pages = sorted(p for p in os.listdir(args.man_dir) if re.search(r"\.[1-8]$", p))
    for page in pages:
        warnings = groff_warnings(os.path.join(args.man_dir, page))
        if warnings:
            failures.append("%s: %s" % (page, warnings))
    for pair in args.commands:
        page, program = pair.split("=", 1)
        failures += check_command_page(os.path.join(args.man_dir, page), program)
        if page in ("keyurl.1", "keyurl-virtual.1"):
            failures += check_messages_and_statuses(os.path.join(args.man_dir, page), program)
    failures += check_function_page(os.path.join(args.man_dir, "SetWebAddr.3"), args.header)

    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("PASS: %s format cleanly and match %s" %
              (", ".join(pages), ", ".join(p.split("=")[1] for p in args.commands) or "-"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

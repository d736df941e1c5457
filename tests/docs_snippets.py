#!/usr/bin/env python3
"""What the documentation shows of the example hosts is what the examples
hold: every code block in docs/hosts.md announced by a line

    <!-- from examples/PATH: NAME -->

must be, line for line, the region of examples/PATH between the lines that
say "docs-begin: NAME" and "docs-end: NAME" (in that language's comment),
dedented; and every region an example marks must be shown. On a mismatch it
prints the difference.

usage: docs_snippets.py SOURCE_DIR [DOC]      (DOC: docs/hosts.md)
       docs_snippets.py --self-test           (refuses a drifted snippet,
                                               an unknown region and more)
"""
import difflib
import os
import re
import sys
import tempfile
import textwrap

MARK = re.compile(r"docs-(begin|end): ([A-Za-z0-9_-]+)")
ANNOUNCE = re.compile(r"^<!-- from (examples/[^:\s]+): ([A-Za-z0-9_-]+) -->$")


def regions(path, errors):
    """The marked regions of one example: name -> text."""
    found, open_name, body = {}, None, []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f.read().split("\n"), 1):
            mark = MARK.search(line)
            if not mark:
                if open_name:
                    body.append(line)
                continue
            kind, name = mark.groups()
            where = f"{path}:{number}"
            if kind == "begin":
                if open_name:
                    errors.append(f"{where}: docs-begin: {name} inside {open_name}")
                elif name in found:
                    errors.append(f"{where}: region {name} marked twice")
                open_name, body = name, []
            elif name != open_name:
                errors.append(f"{where}: docs-end: {name} without its docs-begin")
            else:
                found[name] = textwrap.dedent("\n".join(body))
                open_name = None
    if open_name:
        errors.append(f"{path}: region {open_name} has no docs-end")
    return found


def shown(doc, errors):
    """The doc's announced blocks: [(file, name, text, line)]."""
    lines = open(doc, encoding="utf-8").read().split("\n")
    blocks = []
    for i, line in enumerate(lines):
        announce = ANNOUNCE.match(line.strip())
        if not announce:
            if "<!-- from " in line:
                errors.append(f"{doc}:{i + 1}: not an announcement: {line.strip()}")
            continue
        if i + 1 >= len(lines) or not lines[i + 1].startswith("```"):
            errors.append(f"{doc}:{i + 1}: no code block right after the announcement")
            continue
        end = next((j for j in range(i + 2, len(lines)) if lines[j].startswith("```")), None)
        if end is None:
            errors.append(f"{doc}:{i + 2}: the code block does not end")
            continue
        blocks.append((announce.group(1), announce.group(2), "\n".join(lines[i + 2:end]), i + 1))
    return blocks


def check(root, doc):
    """Returns the list of faults (empty when the doc matches)."""
    errors = []
    examples = {}
    for directory, _, files in os.walk(os.path.join(root, "examples")):
        for name in sorted(files):
            path = os.path.join(directory, name)
            try:
                text = open(path, encoding="utf-8").read()
            except (UnicodeDecodeError, OSError):
                continue
            if MARK.search(text):
                examples[os.path.relpath(path, root)] = regions(path, errors)
    seen = set()
    for file, name, text, line in shown(doc, errors):
        where = f"{doc}:{line}"
        if file not in examples:
            errors.append(f"{where}: {file} has no marked regions (or does not exist)")
            continue
        if name not in examples[file]:
            errors.append(f"{where}: {file} has no region {name}")
            continue
        seen.add((file, name))
        want = examples[file][name]
        if text != want:
            diff = "\n".join(difflib.unified_diff(want.split("\n"), text.split("\n"),
                                                  f"{file} ({name})", where, lineterm=""))
            errors.append(f"{where}: the block differs from {file} ({name}):\n{diff}")
    for file, names in sorted(examples.items()):
        for name in sorted(names):
            if (file, name) not in seen:
                errors.append(f"{file}: region {name} is not shown in {doc}")
    if not examples:
        errors.append(f"{root}/examples: no marked regions at all")
    return errors, len(seen)


def self_test():
    """Each fault made on purpose must be refused with its own sentence, and
    the fixture that has none must pass."""
    example = "int a;\n// docs-begin: one\n  int b = 1;\n  call(b);\n// docs-end: one\n"
    doc = "# Hosts\n<!-- from examples/x.c: one -->\n```c\nint b = 1;\ncall(b);\n```\n"
    faults = [
        ("a drifted snippet", example, doc.replace("call(b)", "call(c)"),
         "the block differs from examples/x.c (one)"),
        ("an unknown region", example, doc.replace(": one", ": two"), "has no region two"),
        ("a region not shown", example + "// docs-begin: more\nx;\n// docs-end: more\n", doc,
         "region more is not shown"),
        ("a region without its end", example.replace("// docs-end: one\n", ""), doc,
         "region one has no docs-end"),
        ("an announcement without a block", example, doc.replace("```c\n", "text\n", 1),
         "no code block right after the announcement"),
        ("a file with no regions", example, doc.replace("x.c", "y.c"),
         "examples/y.c has no marked regions"),
    ]
    failed = 0
    for name, example_text, doc_text, sentence in [("no fault", example, doc, None)] + faults:
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "examples"))
            with open(os.path.join(root, "examples", "x.c"), "w") as f:
                f.write(example_text)
            with open(os.path.join(root, "hosts.md"), "w") as f:
                f.write(doc_text)
            errors, _ = check(root, os.path.join(root, "hosts.md"))
        text = "\n".join(errors)
        good = not errors if sentence is None else sentence in text
        print(f"{'ok' if good else 'not ok'} - {name}" + ("" if good else f": {text or 'passed'}"))
        failed += not good
    print(f"{len(faults) + 1 - failed} passed, {failed} failed")
    return 1 if failed else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    root = argv[1]
    doc = argv[2] if len(argv) == 3 else os.path.join(root, "docs", "hosts.md")
    errors, count = check(root, doc)
    for error in errors:
        print("FAIL: " + error)
    print(f"{count} snippets of examples/ checked in {doc}: "
          + ("they match" if not errors else f"{len(errors)} faults"))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

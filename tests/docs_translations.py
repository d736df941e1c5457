#!/usr/bin/env python3
"""The Simplified Chinese pages (NAME.zh-CN.md beside NAME.md) carry the
same commands and code as their English pages: every code block of a
Chinese page (fenced, with its language, or indented by four spaces) must be
one of the English page's blocks, and every block of the English page must
be in the Chinese one. On a mismatch it names the block and the page.

usage: docs_translations.py SOURCE_DIR
       docs_translations.py --self-test     (refuses a changed, a missing
                                             and an added block)
"""
import glob
import os
import sys
import tempfile


def blocks(path):
    """The page's code blocks, each as (info string, text)."""
    lines = open(path, encoding="utf-8").read().split("\n")
    found, i = [], 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            end = next((j for j in range(i + 1, len(lines)) if lines[j].startswith("```")),
                       len(lines))
            found.append((line[3:].strip(), "\n".join(lines[i + 1:end])))
            i = end + 1
        elif line.startswith("    ") and (i == 0 or lines[i - 1].strip() == ""):
            end = i
            while end < len(lines) and lines[end].startswith("    "):
                end += 1
            found.append(("indented", "\n".join(lines[i:end])))
            i = end
        else:
            i += 1
    return found


def check(root):
    errors, pairs = [], 0
    pages = glob.glob(os.path.join(root, "*.zh-CN.md")) + \
        glob.glob(os.path.join(root, "docs", "*.zh-CN.md"))
    for chinese in sorted(pages):
        english = chinese[:-len(".zh-CN.md")] + ".md"
        name = os.path.relpath(chinese, root)
        if not os.path.isfile(english):
            errors.append(f"{name}: no English page {os.path.relpath(english, root)}")
            continue
        pairs += 1
        theirs, ours = blocks(english), blocks(chinese)
        for info, text in ours:
            if (info, text) not in theirs:
                errors.append(f"{name}: a {info} block that the English page does not have:\n"
                              + text)
        for info, text in theirs:
            if (info, text) not in ours:
                errors.append(f"{name}: lacks the English page's {info} block:\n" + text)
    return errors, pairs


def self_test():
    english = "# A\n\nText.\n\n    bash run.sh\n\n```c\nint a;\n```\n"
    chinese = "# A\n\n文字。\n\n    bash run.sh\n\n```c\nint a;\n```\n"
    cases = [("the same blocks", chinese, None),
             ("a changed block", chinese.replace("int a;", "int b;"),
              "a c block that the English page does not have"),
             ("a block left out", chinese.replace("    bash run.sh\n", ""),
              "lacks the English page's indented block"),
             ("a block added", chinese + "\n```sh\nrm -rf /\n```\n",
              "a sh block that the English page does not have")]
    failed = 0
    for what, text, fault in cases:
        with tempfile.TemporaryDirectory() as root:
            open(os.path.join(root, "README.md"), "w", encoding="utf-8").write(english)
            open(os.path.join(root, "README.zh-CN.md"), "w", encoding="utf-8").write(text)
            errors, _ = check(root)
        ok = errors == [] if fault is None else any(fault in e for e in errors)
        print(f"{'ok' if ok else 'FAIL'}: {what}: {errors}")
        failed += not ok
    return 1 if failed else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    errors, pairs = check(sys.argv[1])
    for error in errors:
        print("FAIL: " + error)
    if not pairs:
        print("FAIL: no Chinese page found")
        return 1
    if not errors:
        print(f"{pairs} Chinese page(s) carry their English pages' code blocks, no more, no less")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())

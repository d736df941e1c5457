#!/usr/bin/env python3
"""The Windows distribution as a host developer gets it.

cpack packs the build's install tree as a zip. The test checks that the zip
holds exactly the distribution's files, that the programs and libraries in
it are the ones the build made and the other tests checked, that every
host's example in it is the source the native tests build and run, and that
README.txt is what Notepad on any Windows reads: UTF-8 with a byte order
mark, CRLF line ends, naming every example folder. The zip's C and C++
examples are compiled and linked with MinGW against the zip's keyurl.h and
keyurl.dll.a (their Windows branches: WINAPI, MultiByteToWideChar). Then it builds
a small C host against the zip's own header and import libraries: with
LLVM's lld-link and keyurl.lib, as Microsoft's linker would, and with MinGW's
linker and keyurl.dll.a. Each host must import the undecorated SetWebAddr
from keyurl.dll. On x86 a keyurl.lib made without dlltool's -k must be seen
to fail that check. On x64 the hosts and the zip's keyurl.exe run under Wine
beside the zip's keyurl.dll and the test hid.dll, and so does the C++
example, which must store and print the success message.

Exits 0 when everything holds, 1 otherwise, naming each failure.
"""
import argparse
import filecmp
import os
import shutil
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_pe  # noqa: E402

SUCCESS_BYTES = "C9E8D6C3B3C9B9A6A1A3"  # 设置成功。 in code page 936


# Every host's declaration and example, as examples/ holds them.
EXAMPLES = [
    "c/example_import.c", "c/example_loadlibrary.c", "cpp/example.cpp",
    "csharp/KeyUrl.cs", "csharp/Example.cs", "vb/KeyUrl.vb", "vb/Example.vb",
    "vb6/KeyUrl.bas", "vb6/Example.bas", "pascal/KeyUrl.pas", "pascal/example.pas",
    "python/keyurl.py", "python/example.py"]


def distribution_files(top):
    return {top + "/" + f for f in [
        "README.txt", "bin/keyurl.dll", "bin/keyurl.exe", "lib/keyurl.lib", "lib/keyurl.dll.a",
        "lib/keyurl.def", "include/keyurl.h", "LICENSE", "lib/cmake/keyurl/keyurlConfig.cmake",
        "lib/cmake/keyurl/keyurlConfigVersion.cmake", "lib/cmake/keyurl/keyurl-targets.cmake",
        "lib/cmake/keyurl/keyurl-targets-release.cmake"] + ["examples/" + e for e in EXAMPLES]}


def readme_faults(data, example_dirs):
    """What keeps README.txt (bytes) from reading right in Notepad on any
    Windows, or from naming every example folder."""
    faults = []
    if not data.startswith(b"\xef\xbb\xbf"):
        faults.append("README.txt has no UTF-8 byte order mark")
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        return faults + ["README.txt is not UTF-8: %s" % e]
    lines = text.split("\r\n")
    bare = [n for n, line in enumerate(lines, 1) if "\n" in line or "\r" in line]
    if bare:
        faults.append("README.txt has a line end other than CRLF on lines %s" % bare[:5])
    if lines[-1] != "":
        faults.append("README.txt's last line has no CRLF")
    listed = {line.split()[0] for line in lines if line.strip()}
    for folder in sorted(example_dirs):
        if folder + "\\" not in listed:
            faults.append("README.txt does not name the examples folder %s\\" % folder)
    return faults


def readme_self_test():
    """The README check on small fixtures: a good README passes, and each
    fault made on purpose is named."""
    good = "\ufeffkeyurl\r\n  c\\      C\r\n  vb6\\    VB6\r\n".encode("utf-8")
    cases = [("a good README", good, None),
             ("no byte order mark", good[3:], "no UTF-8 byte order mark"),
             ("one LF line end", good.replace(b"\r\n", b"\n", 1), "other than CRLF on lines [1]"),
             ("a lone CR", good.replace(b"C\r\n", b"C\r"), "other than CRLF"),
             ("no CRLF at the end", good[:-2], "last line has no CRLF"),
             ("GBK, not UTF-8", good[3:].decode("utf-8").encode("gbk") + "例".encode("gbk"),
              "is not UTF-8"),
             ("a folder not named", good.replace(b"vb6\\", b"vb6 "), "examples folder vb6\\")]
    failed = 0
    for name, data, fault in cases:
        faults = readme_faults(data, {"c", "vb6"})
        ok = faults == [] if fault is None else any(fault in f for f in faults)
        print("%s: %s -> %s" % ("ok" if ok else "FAIL", name, faults))
        failed += not ok
    return 1 if failed else 0


def run(command, **kwargs):
    """The command's result with its output as text, line ends kept as written."""
    result = subprocess.run(command, capture_output=True, **kwargs)
    result.stdout = result.stdout.decode("utf-8", "replace")
    result.stderr = result.stderr.decode("utf-8", "replace")
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--arch", choices=["x86", "x64"], required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--cc", required=True, help="the MinGW C compiler")
    parser.add_argument("--cxx", required=True, help="the MinGW C++ compiler")
    parser.add_argument("--lld-link", required=True)
    parser.add_argument("--llvm-dlltool", required=True)
    parser.add_argument("--kernel32", required=True, help="kernel32's import library")
    parser.add_argument("--wine", help="runs a Windows program (x64 only)")
    parser.add_argument("--test-hid", help="the test hid.dll, to run beside the hosts")
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    failures = []

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    packed = run([args.cpack, "-G", "ZIP", "-B", os.path.join(args.work, "out")], cwd=args.build)
    top = "keyurl-%s-windows-%s" % (args.version, args.arch)
    archive = os.path.join(args.work, "out", top + ".zip")
    if packed.returncode != 0 or not os.path.isfile(archive):
        print(packed.stdout + packed.stderr)
        print("FAIL: cpack made no %s" % archive)
        return 1

    with zipfile.ZipFile(archive) as z:
        names = {n for n in z.namelist() if not n.endswith("/")}
        z.extractall(args.work)
    expected = distribution_files(top)
    for name in sorted(expected - names):
        failures.append("the zip lacks %s" % name)
    for name in sorted(names - expected):
        failures.append("the zip holds %s, which is no part of the distribution" % name)
    dist = os.path.join(args.work, top)

    built = {"bin/keyurl.dll": os.path.join(args.build, "keyurl.dll"),
             "bin/keyurl.exe": os.path.join(args.build, "keyurl.exe"),
             "lib/keyurl.lib": os.path.join(args.build, "keyurl.lib"),
             "lib/keyurl.dll.a": os.path.join(args.build, "keyurl.dll.a"),
             "include/keyurl.h": os.path.join(args.source, "include", "keyurl.h")}
    for example in EXAMPLES:
        built["examples/" + example] = os.path.join(args.source, "examples", example)
    for shipped, original in built.items():
        path = os.path.join(dist, shipped)
        if os.path.isfile(path) and not filecmp.cmp(path, original, shallow=False):
            failures.append("%s is not the build's %s" % (shipped, original))
    readme = os.path.join(dist, "README.txt")
    if os.path.isfile(readme):
        with open(readme, "rb") as f:
            failures += readme_faults(f.read(), {e.split("/")[0] for e in EXAMPLES})
    if failures:
        for failure in failures:
            print("FAIL: " + failure)
        return 1

    # The host, compiled once against the zip's header.
    obj = os.path.join(args.work, "host.o")
    compiled = run([args.cc, "-c", "-O2", "-ffreestanding", "-fno-stack-protector",
                    "-fno-tree-loop-distribute-patterns", "-fno-asynchronous-unwind-tables",
                    "-Wall", "-Wextra", "-Werror", "-I", os.path.join(dist, "include"),
                    os.path.join(args.source, "tests", "wine", "import_host.c"), "-o", obj])
    if compiled.returncode != 0:
        print(compiled.stderr)
        print("FAIL: the host does not compile against the zip's keyurl.h")
        return 1

    def lld_link(library, out):
        command = [args.lld_link, "/nologo", "/entry:HostMain", "/subsystem:console",
                   "/nodefaultlib", "/machine:" + args.arch, "/out:" + out, obj, library,
                   args.kernel32]
        if args.arch == "x86":
            # The object comes from GCC, which marks no safe exception handlers.
            command.append("/safeseh:no")
        return run(command)

    def mingw_link(library, out):
        entry = "_HostMain" if args.arch == "x86" else "HostMain"
        return run([args.cc, "-nostdlib", "-Wl,-e," + entry, "-o", out, obj, library,
                    args.kernel32])

    hosts = [("lld-link with lib/keyurl.lib", lld_link, os.path.join(dist, "lib", "keyurl.lib"),
              os.path.join(args.work, "host_msvc.exe")),
             ("MinGW ld with lib/keyurl.dll.a", mingw_link,
              os.path.join(dist, "lib", "keyurl.dll.a"), os.path.join(args.work, "host_mingw.exe"))]
    for what, link, library, out in hosts:
        linked = link(library, out)
        if linked.returncode != 0:
            failures.append("%s does not link: %s" % (what, linked.stdout + linked.stderr))
            continue
        more, _, imports = check_pe.check(out, args.arch, None, "host")
        failures += ["%s: %s" % (what, f) for f in more]
        print("%s: imports %s from keyurl.dll" % (what, sorted(imports.get("keyurl.dll", []))))

    # The zip's C and C++ examples, their Windows branches, built as a
    # MinGW user builds them from the zip alone.
    examples = []
    for compiler, source, name in ((args.cc, "c/example_import.c", "example_import.exe"),
                                   (args.cc, "c/example_loadlibrary.c", "example_loadlibrary.exe"),
                                   (args.cxx, "cpp/example.cpp", "example_cpp.exe")):
        out = os.path.join(args.work, name)
        built_example = run([compiler, "-O2", "-Wall", "-Wextra", "-Werror", "-static",
                             "-I", os.path.join(dist, "include"),
                             os.path.join(dist, "examples", source), "-o", out,
                             os.path.join(dist, "lib", "keyurl.dll.a")])
        if built_example.returncode != 0:
            failures.append("the zip's examples/%s does not build with MinGW: %s" %
                            (source, built_example.stderr))
        else:
            examples.append(out)
            print("the zip's examples/%s builds with MinGW against the zip" % source)

    if args.arch == "x86":
        # Without -k the import library names the decorated SetWebAddr@12,
        # which keyurl.dll does not export: the check must say so.
        plain_lib = os.path.join(args.work, "keyurl-decorated.lib")
        made = run([args.llvm_dlltool, "-m", "i386", "-d", os.path.join(dist, "lib", "keyurl.def"),
                    "-D", "keyurl.dll", "-l", plain_lib])
        out = os.path.join(args.work, "host_decorated.exe")
        linked = lld_link(plain_lib, out) if made.returncode == 0 else made
        if linked.returncode != 0:
            failures.append("the decorated import library does not link: " + linked.stderr)
        else:
            refused, _, _ = check_pe.check(out, args.arch, None, "host")
            if not any("SetWebAddr@12" in f for f in refused):
                failures.append("the host check passed a host that imports SetWebAddr@12")
            else:
                print("a keyurl.lib made without -k is refused: " + refused[0])

    if args.wine:
        rundir = os.path.join(args.work, "run")
        os.makedirs(rundir)
        for f in [os.path.join(dist, "bin", "keyurl.dll"), os.path.join(dist, "bin", "keyurl.exe"),
                  args.test_hid] + [out for _, _, _, out in hosts if os.path.isfile(out)]:
            shutil.copy(f, rundir)
        env = dict(os.environ, KEYURL_TEST_KEY="845e:0001")
        for _, _, _, out in hosts:
            name = os.path.basename(out)
            ran = run([args.wine, os.path.join(rundir, name)], env=env, timeout=120)
            wanted = "SetWebAddr returned 1\nmessage: %s\n" % SUCCESS_BYTES
            if ran.returncode != 0 or ran.stdout != wanted:
                failures.append("%s under Wine: exit %d, output %r" % (name, ran.returncode,
                                                                       ran.stdout))
            else:
                print("%s under Wine: %s" % (name, ran.stdout.strip().replace("\n", ", ")))
        example_cpp = os.path.join(args.work, "example_cpp.exe")
        if example_cpp in examples:
            shutil.copy(example_cpp, rundir)
            ran = run([args.wine, os.path.join(rundir, "example_cpp.exe"), "http://a.b/"],
                      env=env, timeout=120)
            lines = ran.stdout.replace("\r\n", "\n").split("\n")
            if ran.returncode != 0 or lines[0] != "SetWebAddr returned 1" or \
                    not lines[1].startswith("device path: ") or len(lines[1]) < 20 or \
                    lines[2:] != ["message: 设置成功。", ""]:
                failures.append("the zip's C++ example under Wine: exit %d, output %r" %
                                (ran.returncode, ran.stdout))
            else:
                print("the zip's C++ example under Wine: %s" % ", ".join(lines[:3]))
        exe = os.path.join(rundir, "keyurl.exe")
        ran = run([args.wine, exe, "--version"], env=env, timeout=120)
        if ran.stdout != "keyurl %s\r\n" % args.version:
            failures.append("the zip's keyurl.exe --version printed %r" % ran.stdout)
        ran = run([args.wine, exe, "set", "http://a.b/"], env=env, timeout=120)
        if ran.returncode != 0 or not ran.stdout.startswith("设置成功。\r\n"):
            failures.append("the zip's keyurl.exe set: exit %d, output %r" % (ran.returncode,
                                                                           ran.stdout))

    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("PASS: %s.zip holds the distribution; hosts link with keyurl.lib and keyurl.dll.a"
              " and import SetWebAddr undecorated%s" %
              (top, "; they and keyurl.exe run under Wine" if args.wine else ""))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(readme_self_test() if sys.argv[1:] == ["--self-test"] else main())

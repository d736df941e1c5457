#!/usr/bin/env python3
"""The Windows distribution as a host developer gets it.

cpack packs the build's install tree as a zip. The test checks that the zip
holds exactly the distribution's files, and that the programs and libraries
in it are the ones the build made and the other tests checked. Then it builds
a small C host against the zip's own header and import libraries: with
LLVM's lld-link and keyurl.lib, as Microsoft's linker would, and with MinGW's
linker and keyurl.dll.a. Each host must import the undecorated SetWebAddr
from keyurl.dll. On x86 a keyurl.lib made without dlltool's -k must be seen
to fail that check. On x64 the hosts and the zip's keyurl.exe run under Wine
beside the zip's keyurl.dll and the test hid.dll.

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


def distribution_files(top):
    return {top + "/" + f for f in [
        "README.txt", "bin/keyurl.dll", "bin/keyurl.exe", "lib/keyurl.lib", "lib/keyurl.dll.a",
        "lib/keyurl.def", "include/keyurl.h", "examples/c/example_import.c",
        "examples/c/example_loadlibrary.c", "LICENSE", "lib/cmake/keyurl/keyurlConfig.cmake",
        "lib/cmake/keyurl/keyurlConfigVersion.cmake", "lib/cmake/keyurl/keyurl-targets.cmake",
        "lib/cmake/keyurl/keyurl-targets-release.cmake"]}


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
    for shipped, original in built.items():
        path = os.path.join(dist, shipped)
        if os.path.isfile(path) and not filecmp.cmp(path, original, shallow=False):
            failures.append("%s is not the build's %s" % (shipped, original))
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
    sys.exit(main())

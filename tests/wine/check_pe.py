#!/usr/bin/env python3
"""Static checks of keyurl.dll, keyurl.exe and hosts, read straight from
their PE headers.

--kind dll (keyurl.dll):
- exactly one export, named SetWebAddr (undecorated) and exported by name;
- the machine type of the wanted architecture;
- imports only from system DLLs, and the platform functions imported by name
  from the DLLs that provide them (no runtime lookup needed);
- a version resource;
- on x86: every return of SetWebAddr is "ret $0xc", i.e. the function removes
  its three 4-byte arguments (stdcall), found by disassembling with objdump.

--kind program (keyurl.exe): the machine type, a console program, imports
only from system DLLs, a version resource; and no error box: the command
writes the failure on its streams, and MessageBoxA is not even imported.

--kind host (a program linked against an import library of keyurl.dll): the
machine type, and SetWebAddr imported from keyurl.dll by its undecorated
name, as the only import from it.

Exits 0 when every check passes, 1 otherwise, naming each failure.
"""
import argparse
import re
import struct
import subprocess
import sys

MACHINES = {"x86": 0x14C, "x64": 0x8664}
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "advapi32.dll", "hid.dll", "setupapi.dll",
               "msvcrt.dll"}
REQUIRED_IMPORTS = {
    "hid.dll": {"HidD_GetHidGuid", "HidD_GetPreparsedData", "HidD_FreePreparsedData",
                "HidD_GetAttributes", "HidP_GetCaps", "HidD_SetFeature", "HidD_GetFeature"},
    "setupapi.dll": {"SetupDiGetClassDevsA", "SetupDiEnumDeviceInterfaces",
                     "SetupDiGetDeviceInterfaceDetailA", "SetupDiDestroyDeviceInfoList"},
    "advapi32.dll": {"RegOpenKeyExA", "RegEnumKeyExA", "RegCloseKey"},
    "user32.dll": {"MessageBoxA", "GetSystemMetrics"},
    "kernel32.dll": {"CreateFileA", "CloseHandle", "CreateSemaphoreA", "WaitForSingleObject",
                     "ReleaseSemaphore", "GetLastError", "lstrlenA", "lstrcpyA"},
}
RT_VERSION = 16
SUBSYSTEM_CONSOLE = 3
# Calls of the library that keyurl.exe never makes: the error box (the
# command writes the failure to standard error instead).
PROGRAM_OWN = {"user32.dll": {"MessageBoxA"}}


class Pe:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an MZ executable")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        (self.machine, nsections, _, _, _, opt_size, self.characteristics) = struct.unpack_from(
            "<HHIIIHH", data, pe + 4)
        opt = pe + 24
        magic = struct.unpack_from("<H", data, opt)[0]
        self.subsystem = struct.unpack_from("<H", data, opt + 68)[0]
        if magic == 0x10B:
            self.image_base = struct.unpack_from("<I", data, opt + 28)[0]
            dirs = opt + 96
        elif magic == 0x20B:
            self.image_base = struct.unpack_from("<Q", data, opt + 24)[0]
            dirs = opt + 112
        else:
            raise ValueError("unknown optional header magic %#x" % magic)
        ndirs = struct.unpack_from("<I", data, dirs - 4)[0]
        self.dirs = [struct.unpack_from("<II", data, dirs + 8 * i) for i in range(ndirs)]
        self.sections = []
        sec = opt + opt_size
        for i in range(nsections):
            name, vsize, va, rawsize, rawptr = struct.unpack_from("<8sIIII", data, sec + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode(), va, max(vsize, rawsize), rawptr))

    def offset(self, rva):
        for _, va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError("RVA %#x lies in no section" % rva)

    def cstr(self, rva):
        off = self.offset(rva)
        return self.data[off:self.data.index(b"\0", off)].decode("latin-1")

    def u16(self, rva):
        return struct.unpack_from("<H", self.data, self.offset(rva))[0]

    def u32(self, rva):
        return struct.unpack_from("<I", self.data, self.offset(rva))[0]

    def exports(self):
        """[(name, function RVA)] and the number of exported functions."""
        rva, size = self.dirs[0]
        if size == 0:
            return [], 0
        (nfuncs, nnames, funcs, names, ordinals) = struct.unpack_from(
            "<IIIII", self.data, self.offset(rva) + 20)
        out = []
        for i in range(nnames):
            name = self.cstr(self.u32(names + 4 * i))
            ordinal = self.u16(ordinals + 2 * i)
            out.append((name, self.u32(funcs + 4 * ordinal)))
        return out, nfuncs

    def imports(self):
        """{dll name (lower case): set of function names imported by name}"""
        rva, size = self.dirs[1]
        result = {}
        entry = rva
        thunk_size = 8 if self.machine == MACHINES["x64"] else 4
        ordinal_flag = 1 << (8 * thunk_size - 1)
        while size:
            lookup, _, _, name_rva, iat = struct.unpack_from("<IIIII", self.data,
                                                             self.offset(entry))
            if name_rva == 0:
                break
            dll = self.cstr(name_rva).lower()
            names = result.setdefault(dll, set())
            thunk = lookup or iat
            while True:
                off = self.offset(thunk)
                value = struct.unpack_from("<Q" if thunk_size == 8 else "<I", self.data, off)[0]
                if value == 0:
                    break
                if value & ordinal_flag:
                    names.add("#%d" % (value & 0xFFFF))
                else:
                    names.add(self.cstr((value & 0x7FFFFFFF) + 2))
                thunk += thunk_size
            entry += 20
        return result

    def resource_types(self):
        rva, size = self.dirs[2] if len(self.dirs) > 2 else (0, 0)
        if size == 0:
            return set()
        off = self.offset(rva)
        named, ids = struct.unpack_from("<HH", self.data, off + 12)
        types = set()
        for i in range(named + ids):
            ident, _ = struct.unpack_from("<II", self.data, off + 16 + 8 * i)
            if not ident & 0x80000000:
                types.add(ident)
        return types


def returns_of(objdump, path, start_va, end_va):
    """The return instructions objdump finds in [start_va, end_va)."""
    out = subprocess.run(
        [objdump, "-d", "--no-show-raw-insn", "--start-address=%#x" % start_va,
         "--stop-address=%#x" % end_va, path],
        check=True, capture_output=True, text=True).stdout
    return [line.split("\t")[-1].strip() for line in out.splitlines()
            if re.search(r"\tret[lq]?\b", line)]


def function_end(pe, objdump, path, start_va):
    """Start of the next function symbol after start_va (the DLL keeps its
    COFF symbols; their values are offsets into their section), or 4 KiB on
    when there is none."""
    out = subprocess.run([objdump, "-t", path], check=True, capture_output=True,
                         text=True).stdout
    starts = []
    for line in out.splitlines():
        m = re.search(r"\(sec\s+(\d+)\).*\(ty\s+20\).*0x([0-9a-f]+)\s+\S+$", line)
        if m and 1 <= int(m.group(1)) <= len(pe.sections):
            section_va = pe.sections[int(m.group(1)) - 1][1]
            starts.append(pe.image_base + section_va + int(m.group(2), 16))
    later = [s for s in starts if s > start_va]
    return min(later) if later else start_va + 4096


def check_program(pe):
    failures = []
    if pe.characteristics & 0x2000:
        failures.append("a DLL, not a program")
    if pe.subsystem != SUBSYSTEM_CONSOLE:
        failures.append("subsystem %d, not a console program (3)" % pe.subsystem)
    exports, _ = pe.exports()
    if exports:
        failures.append("exports %s" % [n for n, _ in exports])
    imports = pe.imports()
    foreign = sorted(set(imports) - SYSTEM_DLLS)
    if foreign:
        failures.append("imports non-system DLLs %s" % foreign)
    for dll, wanted in REQUIRED_IMPORTS.items():
        missing = sorted(wanted - PROGRAM_OWN.get(dll, set()) - imports.get(dll, set()))
        if missing:
            failures.append("%s does not import %s by name" % (dll, missing))
    for dll, own in PROGRAM_OWN.items():
        taken = sorted(own & imports.get(dll, set()))
        if taken:
            failures.append("imports %s from %s, which the command takes itself" % (taken, dll))
    if RT_VERSION not in pe.resource_types():
        failures.append("no version resource")
    return failures, [n for n, _ in exports], imports


def check_host(pe):
    imports = pe.imports()
    from_keyurl = sorted(imports.get("keyurl.dll", set()))
    failures = []
    if from_keyurl != ["SetWebAddr"]:
        failures.append("imports %s from keyurl.dll, expected only SetWebAddr" % from_keyurl)
    return failures, [], imports


def check(path, arch, objdump, kind="dll"):
    failures = []
    with open(path, "rb") as f:
        pe = Pe(f.read())

    if pe.machine != MACHINES[arch]:
        failures.append("machine %#x, expected %#x (%s)" % (pe.machine, MACHINES[arch], arch))
    if kind == "program":
        more, names, imports = check_program(pe)
        return failures + more, names, imports
    if kind == "host":
        more, names, imports = check_host(pe)
        return failures + more, names, imports
    if not pe.characteristics & 0x2000:
        failures.append("not a DLL (IMAGE_FILE_DLL not set)")

    exports, nfuncs = pe.exports()
    names = [n for n, _ in exports]
    if names != ["SetWebAddr"] or nfuncs != 1:
        failures.append("exports %s (%d functions), expected exactly SetWebAddr" %
                        (names, nfuncs))

    imports = pe.imports()
    foreign = sorted(set(imports) - SYSTEM_DLLS)
    if foreign:
        failures.append("imports non-system DLLs %s" % foreign)
    for dll, wanted in REQUIRED_IMPORTS.items():
        missing = sorted(wanted - imports.get(dll, set()))
        if missing:
            failures.append("%s does not import %s by name" % (dll, missing))

    if RT_VERSION not in pe.resource_types():
        failures.append("no version resource")

    if arch == "x86":
        rvas = [rva for n, rva in exports if n == "SetWebAddr"]
        if rvas:
            start = pe.image_base + rvas[0]
            rets = returns_of(objdump, path, start, function_end(pe, objdump, path, start))
            callee_cleanup = [r for r in rets if re.fullmatch(r"ret[l]?\s+\$0xc", r)]
            if not rets or len(callee_cleanup) != len(rets):
                failures.append("SetWebAddr does not remove its 12 bytes of arguments: "
                                "returns %s, expected only 'ret $0xc'" % rets)
    return failures, names, imports


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--arch", choices=sorted(MACHINES), required=True)
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--kind", choices=["dll", "program", "host"], default="dll")
    parser.add_argument("file")
    args = parser.parse_args()
    failures, names, imports = check(args.file, args.arch, args.objdump, args.kind)
    print("%s: exports %s" % (args.file, names))
    for dll in sorted(imports):
        print("  imports %s (%d functions)" % (dll, len(imports[dll])))
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("PASS: " + {
            "dll": "one export SetWebAddr, system imports only, version resource" +
                   (", callee removes 12 bytes" if args.arch == "x86" else ""),
            "program": "a console program, system imports only, version resource, "
                       "the box and the feature reports its own",
            "host": "SetWebAddr imported from keyurl.dll by its undecorated name",
        }[args.kind])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

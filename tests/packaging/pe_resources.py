#!/usr/bin/env python3
"""Reads a Windows program's version information and manifest straight from its file.

    pe_resources.py version EXE        the VERSIONINFO as JSON: fixed versions and string table
    pe_resources.py check EXE VERSION  checks both against VERSION (x.y.z); exit 1 on a mismatch
    pe_resources.py manifest EXE       the manifest's text

Pure Python, so the check runs where Windows' own GetFileVersionInfo does not.
"""
import json
import re
import struct
import sys

RT_VERSION = 16
RT_MANIFEST = 24


class PeError(Exception):
    pass


def sections(data):
    """(virtual address, virtual size, raw offset, raw size) of every section."""
    if data[:2] != b"MZ":
        raise PeError("no MZ header")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise PeError("no PE signature")
    count, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    resource_rva, resource_size = struct.unpack_from("<II", data, directories + 2 * 8)
    table = optional + optional_size
    found = []
    for i in range(count):
        va_size, va, raw_size, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        found.append((va, va_size, raw, raw_size))
    return found, resource_rva, resource_size


def resources(data):
    """{(type, name): bytes} for every resource, first language of each."""
    found, rsrc_rva, rsrc_size = sections(data)
    if rsrc_rva == 0 or rsrc_size == 0:
        raise PeError("no resource directory")

    def offset(rva):
        for va, va_size, raw, raw_size in found:
            if va <= rva < va + max(va_size, raw_size):
                return raw + rva - va
        raise PeError(f"address {rva:#x} in no section")

    base = offset(rsrc_rva)

    def entries(directory):
        named, ids = struct.unpack_from("<HH", data, base + directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
            yield name, target

    result = {}
    for type_id, type_target in entries(0):
        for name_id, name_target in entries(type_target & 0x7FFFFFFF):
            languages = list(entries(name_target & 0x7FFFFFFF))
            if not languages:
                continue
            data_entry = languages[0][1]
            rva, size = struct.unpack_from("<II", data, base + data_entry)
            start = offset(rva)
            result[(type_id, name_id)] = data[start:start + size]
    return result


def read_block(blob, at):
    """One VS_VERSIONINFO-style node: (key, value bytes, children, end), 32-bit aligned."""
    length, value_length, kind = struct.unpack_from("<HHH", blob, at)
    end = at + length
    key_end = at + 6
    while blob[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = blob[at + 6:key_end].decode("utf-16-le")
    cursor = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = blob[cursor:cursor + value_bytes]
    cursor = (cursor + value_bytes + 3) & ~3
    children = []
    while cursor < end:
        child = read_block(blob, cursor)
        children.append(child)
        cursor = (child[3] + 3) & ~3
    return key, value, children, end


def version_info(data):
    found = [blob for (kind, _), blob in resources(data).items() if kind == RT_VERSION]
    if not found:
        raise PeError("no version resource")
    key, value, children, _ = read_block(found[0], 0)
    if key != "VS_VERSION_INFO" or len(value) < 52:
        raise PeError("malformed version resource")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", value, 0)
    if signature != 0xFEEF04BD:
        raise PeError("no fixed file information")

    def dotted(ms, ls):
        return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"

    strings = {}
    for child_key, _, tables, _ in children:
        if child_key == "StringFileInfo":
            for _, _, entries_, _ in tables:
                for name, text, _, _ in entries_:
                    strings[name] = text.decode("utf-16-le").rstrip("\0")
    return {"FileVersion": dotted(file_ms, file_ls),
            "ProductVersion": dotted(product_ms, product_ls), "strings": strings}


def manifest(data):
    found = [blob for (kind, _), blob in resources(data).items() if kind == RT_MANIFEST]
    if not found:
        raise PeError("no manifest")
    return found[0]


def manifest_version(data):
    match = re.search(rb'<assemblyIdentity[^>]*\sversion="([0-9.]+)"', manifest(data))
    return match.group(1).decode() if match else None


def check(path, version):
    data = open(path, "rb").read()
    info = version_info(data)
    strings = info["strings"]
    expected = {
        "FileVersion": version, "ProductVersion": version, "ProductName": "Tockmere",
        "OriginalFilename": "tockmere.exe", "InternalName": "tockmere",
        "LegalCopyright": "Copyright (c) 2026 The Tockmere developers",
    }
    problems = []
    for name, want in expected.items():
        if strings.get(name) != want:
            problems.append(f"string {name} is {strings.get(name)!r}, expected {want!r}")
    if not strings.get("FileDescription"):
        problems.append("string FileDescription is empty")
    for name in ("FileVersion", "ProductVersion"):
        if info[name] != version + ".0":
            problems.append(f"fixed {name} is {info[name]}, expected {version}.0")
    if manifest_version(data) != version + ".0":
        problems.append(f"manifest version is {manifest_version(data)}, expected {version}.0")
    return problems


def main(argv):
    if len(argv) == 3 and argv[1] == "version":
        print(json.dumps(version_info(open(argv[2], "rb").read()), indent=2, ensure_ascii=False))
        return 0
    if len(argv) == 3 and argv[1] == "manifest":
        sys.stdout.write(manifest(open(argv[2], "rb").read()).decode("utf-8", "replace"))
        return 0
    if len(argv) == 4 and argv[1] == "check":
        try:
            problems = check(argv[2], argv[3])
        except PeError as error:
            problems = [str(error)]
        for problem in problems:
            print(f"{argv[2]}: {problem}")
        if not problems:
            print(f"{argv[2]}: version {argv[3]} in the version resource and the manifest")
        return 1 if problems else 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""A macOS program read as macOS reads it, for the test command: a universal (fat) file of
Mach-O slices, each slice's processor, its oldest macOS (LC_BUILD_VERSION's minos), the
libraries it loads, and its code signature, whose page hashes are computed again.

    python3 tests/support/macho.py PROGRAM MINOS

checks that PROGRAM holds an x86_64 and an arm64 slice and nothing else, each for macOS
MINOS (11.0) or later and no older, each loading libSystem alone, and the arm64 slice
signed ad hoc with valid SHA-256 page hashes (arm64 macOS starts nothing unsigned; the
x86_64 slice may be unsigned, as macOS starts it so). Prints what it found, a line a
slice; exits 1 with the first thing that does not hold.
"""
import hashlib
import struct
import sys

FAT_MAGIC = 0xCAFEBABE
MH_MAGIC_64 = 0xFEEDFACF
CPU_TYPES = {0x01000007: "x86_64", 0x0100000C: "arm64"}
LC_LOAD_DYLIB, LC_LOAD_WEAK_DYLIB, LC_REEXPORT_DYLIB = 0xC, 0x80000018, 0x8000001F
LC_CODE_SIGNATURE, LC_BUILD_VERSION = 0x1D, 0x32
PLATFORM_MACOS = 1
CSMAGIC_EMBEDDED_SIGNATURE, CSMAGIC_CODEDIRECTORY = 0xFADE0CC0, 0xFADE0C02
CS_HASHTYPE_SHA256, CS_ADHOC = 2, 0x2
LIBSYSTEM = "/usr/lib/libSystem.B.dylib"


class Wrong(Exception):
    pass


def version(packed):
    """A Mach-O version, xxxx.yy.zz in nibbles: 11.0.0 for 0x000B0000."""
    return (packed >> 16, (packed >> 8) & 0xFF, packed & 0xFF)


def slices(data):
    """The (cpu type, offset, size) of each slice of a universal file."""
    magic, count = struct.unpack_from(">II", data, 0)
    if magic != FAT_MAGIC:
        raise Wrong("not a universal program (magic %08x)" % magic)
    found = []
    for i in range(count):
        cpu, _, offset, size, _ = struct.unpack_from(">iiIII", data, 8 + 20 * i)
        found.append((cpu, offset, size))
    return found


def signature_pages(slice_data, dataoff, datasize):
    """Checks the embedded signature's code directory against the slice's pages; returns
    its flags and how many pages it hashes."""
    blob = slice_data[dataoff:dataoff + datasize]
    magic, _, count = struct.unpack_from(">III", blob, 0)
    if magic != CSMAGIC_EMBEDDED_SIGNATURE:
        raise Wrong("no embedded signature (magic %08x)" % magic)
    for i in range(count):
        _, offset = struct.unpack_from(">II", blob, 12 + 8 * i)
        if struct.unpack_from(">I", blob, offset)[0] != CSMAGIC_CODEDIRECTORY:
            continue
        (_, _, _, flags, hash_offset, _, _, code_slots, code_limit, hash_size, hash_type, _,
         page_shift) = struct.unpack_from(">IIIIIIIIIBBBB", blob, offset)
        if hash_type != CS_HASHTYPE_SHA256 or hash_size != 32:
            raise Wrong("a code directory hashed otherwise than with SHA-256 (%d)" % hash_type)
        page = 1 << page_shift
        if code_slots != (code_limit + page - 1) // page or code_limit != dataoff:
            raise Wrong("the code directory covers %d bytes in %d pages, not the %d before "
                        "the signature" % (code_limit, code_slots, dataoff))
        for slot in range(code_slots):
            start = slot * page
            computed = hashlib.sha256(slice_data[start:min(start + page, code_limit)]).digest()
            at = offset + hash_offset + 32 * slot
            if blob[at:at + 32] != computed:
                raise Wrong("page %d's hash is not the page's" % slot)
        return flags, code_slots
    raise Wrong("a signature without a code directory")


def read_slice(slice_data):
    """A slice's oldest macOS, its libraries and its signature's load command."""
    magic, _, _, _, ncmds, _, _, _ = struct.unpack_from("<IiiIIIII", slice_data, 0)
    if magic != MH_MAGIC_64:
        raise Wrong("a slice that is no 64-bit Mach-O file (magic %08x)" % magic)
    at, minos, libraries, signature = 32, None, [], None
    for _ in range(ncmds):
        command, size = struct.unpack_from("<II", slice_data, at)
        if command == LC_BUILD_VERSION:
            platform, packed, _ = struct.unpack_from("<III", slice_data, at + 8)
            if platform != PLATFORM_MACOS:
                raise Wrong("built for platform %d, not macOS" % platform)
            minos = version(packed)
        elif command in (LC_LOAD_DYLIB, LC_LOAD_WEAK_DYLIB, LC_REEXPORT_DYLIB):
            name_offset = struct.unpack_from("<I", slice_data, at + 8)[0]
            name = slice_data[at + name_offset:at + size].split(b"\0")[0].decode()
            libraries.append(name)
        elif command == LC_CODE_SIGNATURE:
            signature = struct.unpack_from("<II", slice_data, at + 8)
        at += size
    return minos, libraries, signature


def check(path, wanted_minos):
    data = open(path, "rb").read()
    wanted = tuple(int(part) for part in (wanted_minos + ".0.0").split(".")[:3])
    found = {}
    for cpu, offset, size in slices(data):
        name = CPU_TYPES.get(cpu)
        if name is None or name in found:
            raise Wrong("a slice for processor type %x" % cpu)
        slice_data = data[offset:offset + size]
        minos, libraries, signature = read_slice(slice_data)
        if minos != wanted:
            raise Wrong("the %s slice is for macOS %s, not %s" % (name, minos, wanted))
        if libraries != [LIBSYSTEM]:
            raise Wrong("the %s slice loads %s, not libSystem alone" % (name, libraries))
        signed = "unsigned"
        if signature is not None:
            flags, pages = signature_pages(slice_data, *signature)
            if not flags & CS_ADHOC:
                raise Wrong("the %s slice's signature is not ad hoc (flags %x)" % (name, flags))
            signed = "signed ad hoc, %d page hashes valid" % pages
        elif name == "arm64":
            raise Wrong("the arm64 slice is unsigned: arm64 macOS starts nothing unsigned")
        found[name] = "%s: macOS %d.%d.%d or later, loads %s only, %s" % (
            (name,) + minos + (LIBSYSTEM, signed))
    if sorted(found) != ["arm64", "x86_64"]:
        raise Wrong("slices for %s, not x86_64 and arm64" % sorted(found))
    return [found["x86_64"], found["arm64"]]


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[3].strip(), file=sys.stderr)
        return 2
    try:
        for line in check(sys.argv[1], sys.argv[2]):
            print(line)
    except (Wrong, struct.error) as wrong:
        print("%s: %s" % (sys.argv[1], wrong), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""What the macOS cross build (make macos-cross) must show, per slice:

- the module and the development host are Mach-O images of that slice (the
  module a dynamic library: Zig's linker makes no MH_BUNDLE);
- of our own symbols the module exports only _EntryPoint (Zig's linker has no
  -exported_symbols_list; hidden visibility has to do it, as on a Mac);
- no object of ours refers to what Apple's system libraries lack at our
  oldest macOS (10.15): floating-point to_chars/from_chars, polymorphic
  allocators, atomic wait/notify, libc functions of newer systems. Zig's
  headers carry no availability annotations, so these are refused by name.

Usage: check-macos-cross.py BUILD_DIR ARCH [BUILD_DIR ARCH ...]
"""
import pathlib
import re
import struct
import subprocess
import sys

CPU = {"x86_64": 0x01000007, "aarch64": 0x0100000C}
MH_EXECUTE, MH_DYLIB = 2, 6

# Demangled names (undefined references of our objects) and why each is refused.
REFUSED = [
    (r"\bto_chars\(char\*, char\*, (float|double|long double)", "floating-point to_chars: macOS 13.3"),
    (r"\bfrom_chars\(char const\*, char const\*, (float|double|long double)", "floating-point from_chars: not in Apple's libc++"),
    (r"std::__1::pmr::", "polymorphic allocators: macOS 14"),
    (r"__libcpp_atomic_wait|__cxx_atomic_notify|__libcpp_atomic_monitor", "atomic wait/notify: macOS 11"),
    (r"__libcpp_verbose_abort", "libc++'s verbose abort: macOS 13.3"),
    (r"^_?(preadv|pwritev|strchrnul|os_sync_wait_on_address|pthread_jit_write_protect_np)$", "libc: newer than macOS 10.15"),
    (r"^_?(accept4|pipe2|epoll_\w+|eventfd|signalfd|timerfd_\w+)$", "libc: not on macOS at all"),
]


def nm(*args):
    return subprocess.run(["llvm-nm", *args], check=True, capture_output=True, text=True).stdout.splitlines()


def demangle(names):
    # Mach-O names carry one more leading underscore than the C++ ABI's.
    out = subprocess.run(["llvm-cxxfilt", "--strip-underscore"], input="\n".join(names), check=True,
                         capture_output=True, text=True).stdout.splitlines()
    return out


def macho(path):
    magic, cputype, _, filetype = struct.unpack("<IiiI", path.read_bytes()[:16])
    return magic, cputype, filetype


def check(build, arch, problems):
    build = pathlib.Path(build)
    images = {"module": (build / "KEMEngine.bundle/Contents/MacOS/KEMEngine", MH_DYLIB),
              "development host": (build / "kem-devhost", MH_EXECUTE),
              "kem": (build / "kem", MH_EXECUTE)}
    for name, (path, filetype) in images.items():
        if not path.exists():
            problems.append(f"{arch}: no {name} at {path}")
            continue
        magic, cpu, kind = macho(path)
        if (magic, cpu, kind) != (0xFEEDFACF, CPU[arch], filetype):
            problems.append(f"{arch}: {path} is not a 64-bit Mach-O {name} for {arch}")

    module = images["module"][0]
    libraries = sorted(build.glob("libkem_*.a"))
    if module.exists() and libraries:
        ours = set()
        for line in nm("-g", "--defined-only", "-j", *map(str, libraries)):
            if line and not line.endswith(":"):
                ours.add(line)
        demangled = dict(zip(sorted(ours), demangle(sorted(ours))))
        own = {m for m, d in demangled.items() if re.search(r"\b(KEM|adobesdk)::", d) or m == "_EntryPoint"}
        # Exported: external and not private external (hidden symbols stay
        # external to their object but private to the image).
        exported = {line.split()[-1] for line in nm("-m", "-U", str(module))
                    if " external " in line and "private external" not in line}
        leaked = sorted(exported & own - {"_EntryPoint"})
        if "_EntryPoint" not in exported:
            problems.append(f"{arch}: the module does not export _EntryPoint")
        if leaked:
            problems.append(f"{arch}: the module exports {len(leaked)} symbols of ours besides _EntryPoint, "
                            f"e.g. {demangled[leaked[0]]}")

    objects = [p for p in build.rglob("*.o") if "googletest" not in p.parts]
    references = set()
    for chunk in range(0, len(objects), 200):
        for line in nm("-u", "-j", *map(str, objects[chunk:chunk + 200])):
            if line and not line.endswith(":"):
                references.add(line)
    for name in demangle(sorted(references)):
        for pattern, why in REFUSED:
            if re.search(pattern, name):
                problems.append(f"{arch}: {name} ({why})")
    return len(objects)


def main(argv):
    problems = []
    for build, arch in zip(argv[1::2], argv[2::2]):
        count = check(build, arch, problems)
        print(f"macos-cross: {arch}: {count} objects, the module, the development host and kem checked")
    for p in problems:
        print(f"macos-cross: {p}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

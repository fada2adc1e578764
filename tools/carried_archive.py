"""Writes the archive of carried modules and stages the files that are carried beside it.

  carried_archive.py --stdlib DIR --out ARCHIVE --stage DIR [--libraries DIR] [--carry PATHS]

The archive holds the compiled code of every pure-Python module that the installation carries and
an index of its native files, so that the executable's finder serves all of them before any file
of the same name on sys.path:

- the standard library (test suites and the tools that an installed application never runs left
  out), whose extension modules (lib-dynload) are staged into the stage folder's top level;
- a libraries folder (DIR, made by pip install --target), carried as pip laid it out: every file
  (sources, extension modules, bundled shared libraries, data, *.dist-info) is staged at its
  relative path, and its modules' code is compiled into the archive as well;
- extra package folders in PATHS (";"-separated): a carry folder that holds __init__.py is one
  package, any other is a root whose modules and packages are all carried; their pure-Python
  modules are carried as code only, everything else is staged.

The native index lists every native file (ELF) that is staged with its size, in groups: the
files of one distribution (its RECORD), or a single file. Before the finder loads an extension
module it checks the size of every file of its group, since the dynamic linker crashes the
process on a truncated shared library.

Archive layout, little-endian; offsets count from the start of the file:
  header   8 bytes "VXLIB\\0\\3\\0", 4 bytes the interpreter's bytecode magic, u32 module count,
           u32 extension count, u32 file count, u32 size of the name table, u32 zero
  modules  32-byte rows sorted by name: u32 name offset, u32 name length, u64 code offset,
           u32 code size, u32 flags (1 package, 2 namespace package), 8 bytes the interpreter's
           source hash of the code (importlib.util.source_hash), so that damaged code is refused
           before the interpreter unmarshals it
  exts     24-byte rows sorted by key: u32 key offset, u32 key length, u32 the row of its file,
           u32 first file row of its group, u32 file count of the group, u32 zero. The key is
           the file's path relative to the executable folder without its suffix ("math",
           "numpy/_core/_multiarray_umath")
  files    16-byte rows: u32 path offset, u32 path length, u64 size in bytes; each group's rows
           follow each other
  names    the names, keys and paths, UTF-8, not terminated
  code     marshalled code objects
"""
import argparse
import csv
import importlib.machinery
import importlib.util
import marshal
import os
import shutil
import struct
import sys

MAGIC = b"VXLIB\0\3\0"
HEADER = struct.Struct("<8s4sIIIII")
MODULE_ROW = struct.Struct("<IIQII8s")
EXT_ROW = struct.Struct("<IIIIII")
FILE_ROW = struct.Struct("<IIQ")
PACKAGE, NAMESPACE = 1, 2

STDLIB_SKIP_TOP = {"test", "idlelib", "tkinter", "turtledemo", "ensurepip", "lib2to3",
                   "pydoc_data", "venv", "site-packages", "lib-dynload", "__pycache__",
                   "__phello__", "__hello__.py"}
# Extension modules of the standard library that only its own tests or Tk use.
DYNLOAD_SKIP = ("_test", "_ctypes_test", "_xxtestfuzz", "xxlimited", "xxsubtype", "_tkinter")
# pip's folder of console scripts, which an installed application never runs.
LIBRARIES_SKIP_TOP = {"bin", "__pycache__"}
# Test suites, and the hooks that some wheels ship for a freezing tool (nothing imports them).
SKIP_ANYWHERE = {"__pycache__", "tests", "idle_test", "_pyinstaller", "__pyinstaller"}
# The interpreter's own order: a file with the first of these endings wins.
EXT_SUFFIXES = importlib.machinery.EXTENSION_SUFFIXES


def is_identifier_path(parts):
    return all(p.isidentifier() for p in parts)


def collect(root, skip_top, modules, where, sources_are_data=False):
    """Adds (name -> (path, flags, where)) for every module under root; returns the files to
    stage as (source, relative path)."""
    data = []
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        parts = [] if rel == "." else rel.split(os.sep)
        dirs[:] = sorted(d for d in dirs if d not in SKIP_ANYWHERE
                         and not (not parts and (d in skip_top or d.startswith("config-"))))
        package_ok = not parts or is_identifier_path(parts)
        if parts and package_ok:
            name = ".".join(parts)
            if "__init__.py" in files:
                modules[name] = (os.path.join(folder, "__init__.py"), PACKAGE, where)
            elif any(f.endswith(".py") for f in files) and name not in modules:
                modules[name] = (None, PACKAGE | NAMESPACE, where)
        for f in sorted(files):
            path = os.path.join(folder, f)
            if not parts and f in skip_top:
                continue
            if f.endswith(".py"):
                stem = f[:-3]
                if stem and stem != "__init__" and package_ok and "." not in stem:
                    modules[".".join(parts + [stem])] = (path, 0, where)
                if not sources_are_data:
                    continue
            if not f.endswith(".pyc"):
                data.append((path, os.path.join(*parts, f) if parts else f))
    return data


def carry_roots(paths):
    for p in paths:
        p = os.path.abspath(p)
        if os.path.isfile(os.path.join(p, "__init__.py")):
            yield os.path.dirname(p), os.path.basename(p)
        else:
            yield p, None


def dynload_files(stdlib):
    folder = os.path.join(stdlib, "lib-dynload")
    for f in sorted(os.listdir(folder)):
        if f.endswith(".so") and not f.startswith(DYNLOAD_SKIP):
            yield os.path.join(folder, f), f


def gather(stdlib, libraries, carry):
    modules, data = {}, list(dynload_files(stdlib))
    collect(stdlib, STDLIB_SKIP_TOP, modules, "stdlib")
    roots = [(libraries, None, True)] if libraries else []
    roots += [(root, only, False) for root, only in carry_roots(carry)]
    for root, only, whole in roots:
        found = {}
        files = collect(os.path.join(root, only) if only else root,
                        LIBRARIES_SKIP_TOP if whole else set(), found, root, sources_are_data=whole)
        if only:
            found = {(only + "." + n if n else only): v for n, v in found.items()}
            found[only] = (os.path.join(root, only, "__init__.py"), PACKAGE, root)
            files = [(src, os.path.join(only, rel)) for src, rel in files]
        for name in found:
            if name in modules:
                print(f"carried_archive: {name} from {root} replaces the one of "
                      f"{modules[name][2]}", file=sys.stderr)
        modules.update(found)
        data += files
    return modules, data


def is_native(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def distribution_groups(libraries):
    """Relative path -> distribution name, from the RECORD of every *.dist-info."""
    owner = {}
    if not libraries:
        return owner
    for entry in sorted(os.listdir(libraries)):
        record = os.path.join(libraries, entry, "RECORD")
        if entry.endswith(".dist-info") and os.path.isfile(record):
            with open(record, newline="", encoding="utf-8") as f:
                for row in csv.reader(f):
                    if row:
                        owner[os.path.normpath(row[0])] = entry
    return owner


def extension_key(rel):
    """The key of an extension module file, or None when the file is none."""
    folder, name = os.path.split(rel)
    for suffix in EXT_SUFFIXES:
        stem = name[:-len(suffix)]
        if name.endswith(suffix) and stem.isidentifier():
            parts = folder.split(os.sep) if folder else []
            return "/".join(parts + [stem]) if is_identifier_path(parts) else None
    return None


def native_index(data, owner):
    """(files, exts): file rows (relative path, size) in groups, and (key, file row, first, count).
    A key served by a package or module of the archive is left to the archive (the interpreter
    finds a package folder first); of two files with one key the interpreter's first suffix wins."""
    groups = {}
    for src, rel in data:
        if is_native(src):
            groups.setdefault(owner.get(os.path.normpath(rel), rel), []).append((rel, os.path.getsize(src)))
    files, exts = [], {}
    for group in sorted(groups):
        first = len(files)
        members = sorted(groups[group])
        files += members
        for i, (rel, _) in enumerate(members):
            key = extension_key(rel)
            rank = next(n for n, s in enumerate(EXT_SUFFIXES) if rel.endswith(s)) if key else 0
            if key and (key not in exts or rank < exts[key][0]):
                exts[key] = (rank, first + i, first, len(members))
    return files, {k: v[1:] for k, v in exts.items()}


def settle_conflicts(modules, exts):
    """A package folder wins over an extension module of its name, which wins over a .py file."""
    for key in list(exts):
        name = key.replace("/", ".")
        if name in modules and modules[name][1] & PACKAGE:
            del exts[key]
        elif name in modules:
            del modules[name]


def code_of(name, path, flags):
    if flags & NAMESPACE:
        return b""
    rel = name.replace(".", "/") + ("/__init__.py" if flags & PACKAGE else ".py")
    with open(path, "rb") as f:
        source = f.read()
    try:
        code = compile(source, rel, "exec", dont_inherit=True, optimize=0)
    except (SyntaxError, ValueError) as e:
        print(f"carried_archive: {path} left out: {e}", file=sys.stderr)
        return None
    return marshal.dumps(code)


class Names:
    def __init__(self):
        self.blob = bytearray()

    def add(self, text):
        encoded = text.encode()
        self.blob += encoded
        return len(self.blob) - len(encoded), len(encoded)


def write_archive(out, modules, files, exts):
    names, rows, blobs = Names(), [], []
    for name in sorted(modules, key=lambda n: n.encode()):
        path, flags, _ = modules[name]
        code = code_of(name, path, flags)
        if code is not None:
            rows.append((names.add(name), code, flags))
            blobs.append(code)
    ext_rows = [(names.add(key), *exts[key]) for key in sorted(exts, key=lambda k: k.encode())]
    file_rows = [(names.add(rel.replace(os.sep, "/")), size) for rel, size in files]
    names_at = (HEADER.size + MODULE_ROW.size * len(rows) + EXT_ROW.size * len(ext_rows)
                + FILE_ROW.size * len(file_rows))
    offset = names_at + len(names.blob)
    index = bytearray()
    for (name_off, name_len), code, flags in rows:
        index += MODULE_ROW.pack(names_at + name_off, name_len, offset, len(code), flags,
                                 importlib.util.source_hash(code))
        offset += len(code)
    for (key_off, key_len), file, first, count in ext_rows:
        index += EXT_ROW.pack(names_at + key_off, key_len, file, first, count, 0)
    for (path_off, path_len), size in file_rows:
        index += FILE_ROW.pack(names_at + path_off, path_len, size)
    tmp = out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(HEADER.pack(MAGIC, importlib.util.MAGIC_NUMBER, len(rows), len(ext_rows),
                            len(file_rows), len(names.blob), 0))
        f.write(index)
        f.write(names.blob)
        for code in blobs:
            f.write(code)
    os.replace(tmp, out)
    return len(rows), len(ext_rows)


def stage(folder, data, libraries):
    """Copies; the libraries' files (a build folder of their own, and large) as hard links where
    the file system allows them."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder, exist_ok=True)
    for src, rel in data:
        dst = os.path.join(folder, rel)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        try:
            if not libraries or os.path.commonpath([src, libraries]) != libraries:
                raise OSError
            os.link(src, dst)
        except (OSError, ValueError):
            shutil.copy2(src, dst)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--stdlib", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--stage", required=True)
    ap.add_argument("--libraries", default="")
    ap.add_argument("--carry", default="")
    args = ap.parse_args()
    carry = [p for p in args.carry.split(";") if p]
    for p in carry + ([args.libraries] if args.libraries else []):
        if not os.path.isdir(p):
            sys.exit(f"carried_archive: {p} is not a folder")
    modules, data = gather(args.stdlib, args.libraries, carry)
    files, exts = native_index(data, distribution_groups(args.libraries))
    settle_conflicts(modules, exts)
    count, ext_count = write_archive(args.out, modules, files, exts)
    stage(args.stage, data, os.path.abspath(args.libraries) if args.libraries else "")
    print(f"carried_archive: {count} modules, {ext_count} extension modules, {len(data)} files")


if __name__ == "__main__":
    main()

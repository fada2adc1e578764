"""Writes the archive of carried modules and stages the files that are carried beside it.

  carried_archive.py --stdlib DIR --out ARCHIVE --stage DIR [--carry PATHS]

Every pure-Python module of the standard library (test suites and the tools that an installed
application never runs left out) and of the extra package folders in PATHS (";"-separated) is
compiled by this interpreter and stored in ARCHIVE. A carry folder that holds __init__.py is one
package; any other carry folder is a root whose modules and packages are all carried. Everything
else in a carry folder (extension modules, data files, package metadata) is copied into the stage
folder at the same relative path, which the installation puts into the executable's folder.

Archive layout, little-endian:
  header  8 bytes "VXLIB\\0\\2\\0", 4 bytes the interpreter's bytecode magic, u32 count,
          u32 size of the name table, u32 zero
  index   count rows of 32 bytes, sorted by name: u32 name offset, u32 name length,
          u64 code offset, u32 code size, u32 flags (1 package, 2 namespace package),
          8 bytes the interpreter's source hash of the code (importlib.util.source_hash), so
          that a damaged code object is refused before the interpreter unmarshals it
  names   the module names, UTF-8, not terminated
  code    marshalled code objects
Offsets count from the start of the file.
"""
import argparse
import importlib.util
import marshal
import os
import shutil
import struct
import sys

MAGIC = b"VXLIB\0\2\0"
ROW = struct.Struct("<IIQII8s")
PACKAGE, NAMESPACE = 1, 2

STDLIB_SKIP_TOP = {"test", "idlelib", "tkinter", "turtledemo", "ensurepip", "lib2to3",
                   "pydoc_data", "venv", "site-packages", "lib-dynload", "__pycache__",
                   "__phello__", "__hello__.py"}
SKIP_ANYWHERE = {"__pycache__", "tests", "idle_test"}


def is_identifier_path(parts):
    return all(p.isidentifier() for p in parts)


def collect(root, skip_top, modules, where):
    """Adds (name -> (path, flags)) for every module under root; returns the data files."""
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
            elif not f.endswith(".pyc"):
                data.append((path, os.path.join(*parts, f) if parts else f))
    return data


def carry_roots(paths):
    for p in paths:
        p = os.path.abspath(p)
        if os.path.isfile(os.path.join(p, "__init__.py")):
            yield os.path.dirname(p), os.path.basename(p)
        else:
            yield p, None


def gather(stdlib, carry):
    modules, data = {}, []
    collect(stdlib, STDLIB_SKIP_TOP, modules, "stdlib")
    for root, only in carry_roots(carry):
        found = {}
        files = collect(os.path.join(root, only) if only else root, set(), found, root)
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


def write_archive(out, modules):
    rows, names, blobs = [], b"", []
    for name in sorted(modules, key=lambda n: n.encode()):
        path, flags, _ = modules[name]
        code = code_of(name, path, flags)
        if code is None:
            continue
        encoded = name.encode()
        rows.append((len(names), len(encoded), code, flags))
        names += encoded
        blobs.append(code)
    header = 8 + 4 + 12
    names_at = header + ROW.size * len(rows)
    offset = names_at + len(names)
    index = b""
    for name_off, name_len, code, flags in rows:
        index += ROW.pack(names_at + name_off, name_len, offset, len(code), flags,
                          importlib.util.source_hash(code))
        offset += len(code)
    tmp = out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(MAGIC + importlib.util.MAGIC_NUMBER
                + struct.pack("<III", len(rows), len(names), 0))
        f.write(index)
        f.write(names)
        for code in blobs:
            f.write(code)
    os.replace(tmp, out)
    return len(rows)


def stage(folder, data):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder, exist_ok=True)
    for src, rel in data:
        dst = os.path.join(folder, rel)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copy2(src, dst)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--stdlib", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--stage", required=True)
    ap.add_argument("--carry", default="")
    args = ap.parse_args()
    carry = [p for p in args.carry.split(";") if p]
    for p in carry:
        if not os.path.isdir(p):
            sys.exit(f"carried_archive: {p} is not a folder")
    modules, data = gather(args.stdlib, carry)
    count = write_archive(args.out, modules)
    stage(args.stage, data)
    print(f"carried_archive: {count} modules, {len(data)} files")


if __name__ == "__main__":
    main()

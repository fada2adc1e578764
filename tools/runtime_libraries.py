"""Fetches the runtime libraries' pinned files into the wheel cache and installs them from it.

  runtime_libraries.py fetch --cache DIR
  runtime_libraries.py install --cache DIR --target DIR [--compile]

Both read requirements/runtime.txt (the libraries) and requirements/build-tools.txt (what builds
proxy_tools' source archive) and run this interpreter's pip with hash checking and binary wheels
only, so that every file is one whose SHA-256 the lists pin. `fetch` reuses what the cache holds
and goes to the package index only for what it lacks; `install` never uses the network and reads
nothing but the cache, the lists and this interpreter (pip's own configuration is ignored).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIBRARIES = os.path.join(ROOT, "requirements", "runtime.txt")
BUILD_TOOLS = os.path.join(ROOT, "requirements", "build-tools.txt")
# The one library that is published as a source archive only.
SOURCE_ONLY = "proxy_tools"

PIP = [sys.executable, "-m", "pip", "--disable-pip-version-check", "--no-cache-dir", "-q"]
VERIFIED = ["--require-hashes", "--only-binary=:all:"]
OFFLINE = ["--isolated", "--no-index"]
ONLINE = ["--timeout", "60", "--retries", "2"]


def pip(args, env=None):
    return subprocess.run(PIP + args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          text=True)


def libraries_args(tools):
    """The pip options for the library list; `tools` holds setuptools for the source archive."""
    env = dict(os.environ, PYTHONPATH=tools)
    return VERIFIED + [f"--no-binary={SOURCE_ONLY}", "--no-build-isolation", "-r", LIBRARIES], env


def install_build_tools(cache, tools):
    done = pip(["install", *OFFLINE, "--find-links", cache, *VERIFIED, "--no-compile",
                "--root-user-action=ignore", "--target", tools, "-r", BUILD_TOOLS])
    if done.returncode != 0:
        sys.exit(f"runtime_libraries: setuptools of {BUILD_TOOLS} is not usable from {cache}:\n"
                 f"{done.stderr}")


def download(cache, listing, env=None):
    """Offline from the cache first; the package index only when the cache lacks a file."""
    offline = pip(["download", *OFFLINE, "--find-links", cache, "-d", cache, *listing], env)
    if offline.returncode == 0:
        return
    online = pip(["download", *ONLINE, "--find-links", cache, "-d", cache, *listing], env)
    if online.returncode != 0:
        sys.exit(f"setup: the runtime libraries pinned in {LIBRARIES} (and {BUILD_TOOLS}) are not all "
                 f"in the wheel cache {cache}, and the package index could not provide them:\n"
                 f"{online.stderr.strip()}\n"
                 "Run scripts/setup again where PyPI can be reached (it fetches each pinned file "
                 "once), or copy the pinned files into the cache (VORLEX_WHEELS names another one), "
                 "or build without the libraries: cmake -DVORLEX_RUNTIME_LIBRARIES=OFF.")


def fetch(cache):
    os.makedirs(cache, exist_ok=True)
    download(cache, VERIFIED + ["-r", BUILD_TOOLS])
    with tempfile.TemporaryDirectory() as tools:
        install_build_tools(cache, tools)
        listing, env = libraries_args(tools)
        download(cache, listing, env)


def install(cache, target, compile_code):
    if not os.path.isdir(cache):
        sys.exit(f"runtime_libraries: no wheel cache at {cache}: run scripts/setup first "
                 "(or configure with -DVORLEX_RUNTIME_LIBRARIES=OFF)")
    fresh = target + ".new"
    shutil.rmtree(fresh, ignore_errors=True)
    with tempfile.TemporaryDirectory() as tools:
        install_build_tools(cache, tools)
        listing, env = libraries_args(tools)
        done = pip(["install", *OFFLINE, "--find-links", cache, "--root-user-action=ignore",
                    "--no-warn-script-location", "--target", fresh,
                    *([] if compile_code else ["--no-compile"]), *listing], env)
    if done.returncode != 0:
        shutil.rmtree(fresh, ignore_errors=True)
        sys.exit(f"runtime_libraries: the pinned files of {LIBRARIES} are not all in {cache} "
                 f"(run scripts/setup):\n{done.stderr}")
    shutil.rmtree(target, ignore_errors=True)
    os.replace(fresh, target)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("command", choices=["fetch", "install"])
    ap.add_argument("--cache", required=True)
    ap.add_argument("--target")
    ap.add_argument("--compile", action="store_true")
    args = ap.parse_args()
    cache = os.path.abspath(args.cache)
    if args.command == "fetch":
        fetch(cache)
    else:
        if not args.target:
            ap.error("install needs --target")
        install(cache, os.path.abspath(args.target), args.compile)


if __name__ == "__main__":
    main()

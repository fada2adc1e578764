"""Sample core: shows what the shell handed over."""
import os
import sys

HANDED = ("VORLEX_BASE", "VORLEX_CORE", "VORLEX_SHELL", "VORLEX_PY", "VORLEX_PACK",
          "VORLEX_PACK_BACK", "VORLEX_TAMPER")


def main():
    print("Vorlex Wisp sample core")
    for name in HANDED:
        print(f"  {name} = {os.environ.get(name, '')}")
    print(f"  sys.path[0] = {sys.path[0]}")
    # Up: a core that runs from a pack confirms it by removing the pack's start marker.
    if os.environ.get("VORLEX_PACK"):
        try:
            os.remove(os.path.join(os.environ.get("VORLEX_CORE", ""), ".trying"))
        except OSError:
            pass

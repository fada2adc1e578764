// A pack folder as the import system sees it while a pack's core runs. A pack folder is written by
// whatever downloads packs, and the pack check looks at its top level only, so the folder may hold
// anything that no digest covers: bytecode caches, subfolders, files swapped in after the check.
// Served here, the folder offers the modules of its listed files and nothing else, each compiled
// from bytes read once and matched against the digest of the signed description: no bytecode
// cache is read or written there, no subfolder is a package, and a file changed since the check
// fails to import instead of running.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "pack_store/json.h"

namespace launcher {

// Serves `folder` (the very text that goes into sys.path) with the `files` table of its signed
// description: the entry of sys.path_importer_cache for that path, and a path hook in front of
// sys.path_hooks that gives the same finder back should the cache be cleared. A table that is no
// object serves nothing. 0, or -1 with the error set.
int serve_pack_folder(PyObject* folder, const pack_store::Value& files);

// In a child process of a pack's core (multiprocessing's worker and fork server), which receives
// its parent's sys.path: serves the pack folder that the hand-over named (VORLEX_CORE, with
// VORLEX_PACK set) with its description, whose signature is verified again under the
// installation's key; a folder whose description does not verify serves nothing. Nothing to do
// without a pack. 0, or -1 with the error set.
int serve_inherited_pack();

// Puts the verified source lines of every module served into linecache's cache again, so that a
// trace formatted now shows them and reads nothing from the pack folder, whatever the core did to
// the cache. 0, or -1 with the error set.
int restore_pack_sources();

}  // namespace launcher

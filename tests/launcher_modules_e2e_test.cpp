// What the installed executable's interpreter imports: the launcher module, the carried modules
// before any file of the same name, extra carried package folders, and the runtime library list.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "pack_store/pack_store.h"
#include "tests/launcher_support.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace lt = launcher_test;
namespace fs = std::filesystem;

namespace {

using lt::core_run;

TEST(LauncherModule, HasItsIdentityAndConstants) {
    std::string dir = lt::make_installation("module_identity");
    support::put(dir + "/core/app.py", R"(import sys
def main():
    m = sys.modules["__main__"]
    print("name", m.__name__)
    print("file", m.__file__)
    print("spec", m.__spec__)
    print("cached", m.__cached__)
    print("doc", "1.0" in m.__doc__ and "1.1" in m.__doc__ and "1.2" in m.__doc__ and "2026-12-09" in m.__doc__ and "SHELL" in m.__doc__)
    print("SHELL", m.SHELL)
    print("PACK_HEAD", m.PACK_HEAD)
    print("HERE", m.HERE)
    print("_ARGV0", m._ARGV0)
    print("PY_TAG", m.PY_TAG)
    print("CODE_EXT", m.CODE_EXT)
    print("lazy_before", [n for n in ("json", "shutil", "subprocess", "traceback", "hashlib", "platform") if n in sys.modules])
    print("VER_RE", bool(m.VER_RE.match("1.2.3")), bool(m.VER_RE.match("1.2.3.4")), bool(m.VER_RE.match("1.2\n")))
    print("NAME_RE", bool(m.NAME_RE.match("ui.html")), bool(m.NAME_RE.match(".x")))
    print("modules", all(getattr(m, n) is sys.modules[n] for n in ("os", "re", "sys", "json", "hashlib", "shutil", "platform", "traceback", "subprocess")))
    import platform
    print("machine", platform.machine().lower())
    print("deps", type(m._deps).__name__, m._deps.__module__, m._deps.__code__.co_filename)
    try:
        m.no_such_name
    except AttributeError as e:
        print("missing", e)
)");
    support::Outcome o = support::run(lt::executable(dir), core_run());
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(support::value_of(o.out, "name"), "__main__");
    EXPECT_EQ(support::value_of(o.out, "file"), dir + "/wisp");
    EXPECT_EQ(support::value_of(o.out, "spec"), "None");
    EXPECT_EQ(support::value_of(o.out, "cached"), "None");
    EXPECT_EQ(support::value_of(o.out, "doc"), "True");
    EXPECT_EQ(support::value_of(o.out, "SHELL"), "1");
    EXPECT_EQ(support::value_of(o.out, "PACK_HEAD"), "b'vorlex-pack-v1\\n'");
    EXPECT_EQ(support::value_of(o.out, "HERE"), dir);
    EXPECT_EQ(support::value_of(o.out, "_ARGV0"), lt::executable(dir));
    EXPECT_EQ(support::value_of(o.out, "PY_TAG"), pack_store::py_tag());
    EXPECT_TRUE(pack_store::py_tag().ends_with(
        std::string("-").append(support::value_of(o.out, "machine"))));
    EXPECT_EQ(support::value_of(o.out, "CODE_EXT"),
              "('.py', '.pyc', '.pyd', '.so', '.dylib', '.dll', '.html', '.js')");
    EXPECT_EQ(support::value_of(o.out, "lazy_before"), "[]");
    EXPECT_EQ(support::value_of(o.out, "VER_RE"), "True False True");
    EXPECT_EQ(support::value_of(o.out, "NAME_RE"), "True False");
    EXPECT_EQ(support::value_of(o.out, "modules"), "True");
    EXPECT_EQ(support::value_of(o.out, "deps"), "function __main__ " + dir + "/wisp");
    EXPECT_EQ(support::value_of(o.out, "missing"),
              "module '__main__' has no attribute 'no_such_name'");
}

// Files named like carried modules in the core's own folder (first on sys.path) lose.
TEST(CarriedModules, WinOverFilesOfTheSameName) {
    std::string dir = lt::make_installation("carried_win");
    for (const char* name : {"json", "build_info", "cloud_key", "csv"})
        support::put(dir + "/core/" + name + ".py",
                     "raise SystemExit('the core copy of a carried module ran')\n");
    support::put(dir + "/core/app.py", R"(import sys
def main():
    import json, build_info, cloud_key, csv, email.mime.text
    print("json", json.__file__)
    print("json_spec", json.__spec__.origin, json.__spec__.submodule_search_locations)
    print("csv", csv.__file__)
    print("email", email.mime.text.__file__)
    print("build_info", build_info.__file__, build_info.__spec__.origin)
    print("cloud_key", cloud_key.__file__)
    print("fields", sorted(k for k in vars(build_info) if not k.startswith("__")))
    print("forms", len(build_info.UI_HASH), build_info.CORE_V, len(build_info.BUILD), build_info.BUILD[8])
    print("decoded", json.loads('{"a": [1, 2]}'))
)");
    support::Outcome o = support::run(lt::executable(dir), core_run());
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(support::value_of(o.out, "json"), dir + "/json/__init__.py");
    EXPECT_EQ(support::value_of(o.out, "json_spec"),
              dir + "/json/__init__.py ['" + dir + "/json']");
    EXPECT_EQ(support::value_of(o.out, "csv"), dir + "/csv.py");
    EXPECT_EQ(support::value_of(o.out, "email"), dir + "/email/mime/text.py");
    EXPECT_EQ(support::value_of(o.out, "build_info"),
              dir + "/build_info.py " + dir + "/build_info.py");
    EXPECT_EQ(support::value_of(o.out, "cloud_key"), dir + "/cloud_key.py");
    EXPECT_EQ(support::value_of(o.out, "fields"), "['BUILD', 'CORE_V', 'UI_HASH']");
    EXPECT_EQ(support::value_of(o.out, "forms"), "64 1.01 13 _");
    EXPECT_EQ(support::value_of(o.out, "decoded"), "{'a': [1, 2]}");
}

// A trace through a carried module names its file under the executable folder.
TEST(CarriedModules, TracesNameTheCarriedFile) {
    std::string dir = lt::make_installation("carried_trace");
    support::put(dir + "/core/app.py", "import json\ndef main():\n    json.loads('{')\n");
    support::Outcome o = support::run(lt::executable(dir), core_run());
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("File \"" + dir + "/json/decoder.py\""), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("json.decoder.JSONDecodeError"), std::string::npos) << o.err;
}

// ---- extra package folders (VORLEX_CARRY_PATHS) ----

// Writes a package folder root with a package (a module, a data file, an extension module) and a
// top-level module, and carries it into installation dir as the build does.
void carry_fixture(const std::string& dir, const std::string& root) {
    support::put(root + "/vxfix/__init__.py", R"(import os
with open(os.path.join(os.path.dirname(__file__), "data", "info.txt")) as f:
    VALUE = f.read()
)");
    support::put(root + "/vxfix/sub.py", "WHERE = __name__\n");
    support::put(root + "/vxfix/data/info.txt", "fixture data");
    support::put(root + "/vxsolo.py", "SOLO = 42\n");
    support::put(root + "/vxns/part.py", "PART = 'namespace'\n");
    // Any extension module serves: its init function is named after its last name part.
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        std::string n = e.path().filename();
        if (n.rfind("_json.", 0) == 0) fs::copy_file(e.path(), root + "/vxfix/" + n);
    }
    std::string stage = root + "_stage";
    ASSERT_TRUE(lt::write_archive(dir, stage, "--carry " + root));
    lt::replace_files(stage, dir);
}

TEST(CarryPaths, PackagesAreCarriedWithTheirFiles) {
    std::string dir = lt::make_installation("carry_paths");
    carry_fixture(dir, lt::work_folder("carry_paths_src"));
    support::put(dir + "/core/app.py", R"(import importlib.resources
def main():
    import vxfix, vxfix.sub, vxfix._json, vxsolo, vxns.part
    print("value", vxfix.VALUE)
    print("file", vxfix.__file__)
    print("sub", vxfix.sub.WHERE, vxfix.sub.__file__)
    print("ext", vxfix._json.__file__)
    print("solo", vxsolo.SOLO, vxsolo.__file__)
    print("ns", vxns.part.PART, list(vxns.__path__))
    print("resource", importlib.resources.files("vxfix").joinpath("data/info.txt").read_text())
)");
    support::Outcome o = support::run(lt::executable(dir), core_run());
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(support::value_of(o.out, "value"), "fixture data");
    EXPECT_EQ(support::value_of(o.out, "file"), dir + "/vxfix/__init__.py");
    EXPECT_EQ(support::value_of(o.out, "sub"), "vxfix.sub " + dir + "/vxfix/sub.py");
    EXPECT_EQ(support::value_of(o.out, "ext").rfind(dir + "/vxfix/_json.", 0), 0u) << o.out;
    EXPECT_EQ(support::value_of(o.out, "solo"), "42 " + dir + "/vxsolo.py");
    EXPECT_EQ(support::value_of(o.out, "ns"), "namespace ['" + dir + "/vxns']");
    EXPECT_EQ(support::value_of(o.out, "resource"), "fixture data");
    // The pure-Python modules come from the archive: no source file was installed.
    EXPECT_FALSE(fs::exists(dir + "/vxfix/__init__.py"));
    EXPECT_FALSE(fs::exists(dir + "/vxsolo.py"));
    EXPECT_TRUE(fs::exists(dir + "/vxfix/data/info.txt"));
}

// ---- the runtime library list ----

TEST(RuntimeLibraries, StartingImportsNoneOfThem) {
    std::string dir = lt::make_bare_installation("deps_not_imported");
    support::put(dir + "/core/app.py", R"(import sys
def main():
    print("loaded", [n for n in ("webview", "cv2", "numpy", "pi_heif", "PIL", "sqlite3", "ctypes", "tarfile") if n in sys.modules])
    try:
        sys.modules["__main__"]._deps()
    except ImportError as e:
        print("missing", e.name)
)");
    support::Outcome o = support::run(lt::executable(dir), core_run());
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(support::value_of(o.out, "loaded"), "[]");
    EXPECT_EQ(support::value_of(o.out, "missing"), "webview");  // not in this installation
}

// With stand-ins for the five libraries carried, _deps imports every entry; winreg fails here,
// which skips msvcrt and goes on with csv.
TEST(RuntimeLibraries, DepsImportsTheWholeList) {
    std::string dir = lt::make_installation("deps_whole_list");
    std::string root = lt::work_folder("deps_whole_list_src");
    for (const char* lib : {"webview", "cv2", "numpy", "pi_heif"})
        support::put(root + "/" + lib + "/__init__.py", "");
    support::put(root + "/PIL/__init__.py", "");
    for (const char* sub :
         {"Image", "ImageOps", "ImageDraw", "ImageFont", "ImageFilter", "ImageEnhance",
          "ImageChops", "ImageStat", "ImageColor", "ImageSequence", "ExifTags", "TiffTags"})
        support::put(root + "/PIL/" + sub + ".py", "");
    ASSERT_TRUE(lt::write_archive(dir, root + "_stage", "--carry " + root));
    support::put(dir + "/core/app.py", R"(import sys
def main():
    print("result", sys.modules["__main__"]._deps())
    print("imported", all(n in sys.modules for n in ("PIL.TiffTags", "xml.etree.ElementTree", "sqlite3", "csv", "importlib", "ssl", "ctypes", "concurrent.futures", "webbrowser")))
    print("windows", "winreg" in sys.modules, "msvcrt" in sys.modules)
)");
    support::Outcome o = support::run(lt::executable(dir), core_run());
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(support::value_of(o.out, "result"), "None");
    EXPECT_EQ(support::value_of(o.out, "imported"), "True");
    EXPECT_EQ(support::value_of(o.out, "windows"), "False False");
}

}  // namespace

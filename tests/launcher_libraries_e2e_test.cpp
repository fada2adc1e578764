// The runtime libraries in the installed executable: _deps imports its whole list from the
// installation, each library works as it does in a site-packages folder (spawned workers
// included), an installation without them still starts its core, and a damaged library gives an
// import error, never a crash.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/launcher_support.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace lt = launcher_test;
namespace fs = std::filesystem;

namespace {

// Overwrites the installation's core with the given Python source, then runs the executable to its
// end. A core reports by printing lines that start with a label, and the tests pick each one out
// of the captured output with value_of, so a label should be used once per core.
support::Outcome run_core(const std::string& dir, const std::string& app) {
    support::put(dir + "/core/app.py", app);
    return support::run(lt::executable(dir), lt::core_run());
}

// Every entry of _deps, read from its code: each IMPORT_NAME, and "package.name" for each name
// imported from a package.
const char* deps_core = R"(import dis, sys
def main():
    m = sys.modules["__main__"]
    print("loaded", [n for n in ("webview", "cv2", "numpy", "pi_heif", "PIL") if n in sys.modules])
    print("result", m._deps())
    entries, package = [], None
    for ins in dis.get_instructions(m._deps):
        if ins.opname == "IMPORT_NAME":
            package = ins.argval
            entries.append(package)
        elif ins.opname == "IMPORT_FROM":
            entries.append(package + "." + ins.argval)
    elsewhere = []
    for name in entries:
        if name in ("winreg", "msvcrt"):
            continue
        module = sys.modules.get(name)
        origin = module and getattr(module.__spec__, "origin", None)
        inside = origin == "frozen" or (origin or "").startswith(m.HERE + "/")
        if not module or not (name in sys.builtin_module_names or inside):
            elsewhere.append((name, origin))
    print("entries", len(entries))
    print("elsewhere", elsewhere)
    print("windows", "winreg" in sys.modules, "msvcrt" in sys.modules)
)";

// The core prints "loaded" before it calls _deps(), so that line shows what start-up alone
// imported. It then reads the bytecode of _deps for the names and looks each one up in
// sys.modules. A name passes if it is built in, frozen or loaded from below HERE; otherwise it is
// listed under "elsewhere" with its origin.
TEST(RuntimeLibraries, DepsImportsEveryEntryFromTheInstallation) {
    std::string dir = lt::make_installation("libraries_deps");
    support::Outcome o = run_core(dir, deps_core);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(support::value_of(o.out, "loaded"), "[]");  // starting imported none of them
    // _deps returning None shows that it ran through its whole list without raising.
    EXPECT_EQ(support::value_of(o.out, "result"), "None");
    EXPECT_EQ(support::value_of(o.out, "entries"),
              "92");  // 4 libraries, PIL and 12 of its modules, 75 standard
    EXPECT_EQ(support::value_of(o.out, "elsewhere"), "[]");
    // winreg and msvcrt are skipped in the origin check but still count towards the entries; here
    // they must simply not have been loaded.
    EXPECT_EQ(support::value_of(o.out, "windows"), "False False");
}

// Each library used for real, as a core uses it. HEIF images are only read by pi-heif's light
// build; a round trip runs where its libheif lists an encoder.
const char* use_core = R"(import importlib.metadata, importlib.resources, inspect, io, os, sys
HERE = sys.modules["__main__"].HERE
def inside(path):
    return path.startswith(HERE + "/")
def main():
    import numpy as np
    a = np.arange(12, dtype=np.int64).reshape(3, 4)
    print("numpy", int((a @ a.T).trace()), round(float(np.linalg.det(np.array([[2.0, 1.0], [1.0, 3.0]]))), 6))
    print("numpy_files", inside(np.__file__), inside(np._core._multiarray_umath.__file__))
    print("numpy_source", "def linspace" in inspect.getsource(np.linspace))

    from PIL import Image, ImageDraw
    im = Image.new("RGB", (32, 16), "white")
    draw = ImageDraw.Draw(im)
    draw.rectangle((4, 4, 11, 11), fill=(255, 0, 0))
    draw.line((0, 15, 31, 15), fill=(0, 0, 255))
    png, jpeg = io.BytesIO(), io.BytesIO()
    im.save(png, "PNG")
    im.save(jpeg, "JPEG", quality=95)
    back = Image.open(io.BytesIO(png.getvalue()))
    back.load()
    print("png", back.format, back.size, back.getpixel((5, 5)), back.getpixel((20, 15)), back.getpixel((20, 2)))
    jback = Image.open(io.BytesIO(jpeg.getvalue()))
    jback.load()
    print("jpeg", jback.format, jback.size, all(abs(c - e) < 40 for c, e in zip(jback.getpixel((7, 7)), (255, 0, 0))))

    import cv2
    decoded = cv2.imdecode(np.frombuffer(png.getvalue(), np.uint8), cv2.IMREAD_COLOR)
    print("opencv", decoded.shape, bool((decoded[:, :, ::-1] == np.asarray(im)).all()), inside(cv2.__file__))

    import pi_heif
    pi_heif.register_heif_opener()
    info = pi_heif.libheif_info()
    print("heif", Image.registered_extensions().get(".heic"), bool(info["decoders"]), pi_heif.is_supported(png.getvalue()))
    if set(info["encoders"]) - {"mask"}:
        heif = io.BytesIO()
        im.save(heif, "HEIF", quality=100)
        again = Image.open(io.BytesIO(heif.getvalue()))
        print("heif_round_trip", again.format, again.size)

    import cffi
    ffi = cffi.FFI()
    ffi.cdef("size_t strlen(const char *s);")
    print("cffi", ffi.dlopen(None).strlen(b"vorlex"))

    import webview, webview.util
    js = webview.util.get_js_dir()
    print("webview", js == os.path.join(HERE, "webview", "js"), os.path.isfile(os.path.join(js, "api.js")),
          importlib.resources.files("webview").joinpath("js/api.js").is_file())
    import bottle, proxy_tools, typing_extensions
    print("server", bottle.__version__, callable(proxy_tools.module_property), inside(typing_extensions.__file__))

    import pythonnet, clr_loader
    runtime = os.path.join(os.path.dirname(pythonnet.__file__), "runtime", "Python.Runtime.dll")
    print("bridge", inside(pythonnet.__file__), os.path.isfile(runtime), callable(clr_loader.get_mono), inside(clr_loader.__file__))
    from importlib.util import find_spec  # clr itself loads a .NET runtime when it is imported
    print("clr", find_spec("clr").origin == os.path.join(HERE, "clr.py"))

    print("versions", [importlib.metadata.version(n) for n in ("numpy", "opencv-python", "pillow", "pi-heif", "pywebview", "proxy_tools")])
)";

// One run exercises all the libraries, and each printed line is compared with a value that can be
// worked out by hand. The trace of a @ a.T is the sum of the squares of 0 to 11, which is 506, and
// the determinant is 2*3 - 1*1 = 5. Pixel (5, 5) lies in the red rectangle, (20, 15) on the blue
// line and (20, 2) on the white ground. OpenCV gives height before width and blue before red,
// hence the shape (16, 32, 3) and the reversed channels.
TEST(RuntimeLibraries, WorkAsInASitePackagesFolder) {
    std::string dir = lt::make_installation("libraries_use");
    support::Outcome o = run_core(dir, use_core);
    ASSERT_EQ(o.status, 0) << o.err;
    // The versions are pinned here, so an upgrade of a listed library must change this table too.
    // JPEG is lossy, which is why its line holds a tolerance check instead of a pixel value.
    const std::pair<const char*, const char*> expected[] = {
        {"numpy", "506 5.0"},
        {"numpy_files", "True True"},
        {"numpy_source", "True"},
        {"png", "PNG (32, 16) (255, 0, 0) (0, 0, 255) (255, 255, 255)"},
        {"jpeg", "JPEG (32, 16) True"},
        {"opencv", "(16, 32, 3) True True"},
        {"heif", "HEIF True False"},
        {"cffi", "6"},
        {"webview", "True True True"},
        {"server", "0.13.5 True True"},
        {"bridge", "True True True True"},
        {"clr", "True"},
        {"versions", "['2.5.5', '5.1.0.95', '13.0.0', '1.4.0', '6.2.1', '0.1.0']"},
    };
    // EXPECT lets the loop go on after a mismatch, so one run shows every line that differs.
    for (const auto& [key, value] : expected)
        EXPECT_EQ(support::value_of(o.out, key), value) << key;
    // The core prints this line only when libheif lists an encoder other than "mask"; without one
    // the label is absent and the round trip is not checked.
    if (support::value_of(o.out, "heif_round_trip") != "<missing>") {
        EXPECT_EQ(support::value_of(o.out, "heif_round_trip"), "HEIF (32, 16)");
    }
}

// work stands at module level because the pool pickles it by name and the worker has to find it
// again. A spawned worker is a fresh interpreter that inherits no loaded modules, so the import
// inside work has to succeed in the worker itself.
const char* spawn_core = R"(import multiprocessing
def work(n):
    import numpy
    return int(numpy.arange(n).sum()), numpy.__file__
def main():
    with multiprocessing.get_context("spawn").Pool(1) as pool:
        print("worker", pool.apply(work, (10,)))
)";

// The sum of 0 to 9 is 45. The path returned with it proves that the worker took numpy from this
// installation; its quotes come from printing a tuple.
TEST(RuntimeLibraries, ASpawnedWorkerComputesWithNumpy) {
    std::string dir = lt::make_installation("libraries_spawn");
    support::Outcome o = run_core(dir, spawn_core);
    // Checked first because a pool replaces workers that die, so a worker that cannot start shows
    // up as an endless wait and not as an exit status.
    ASSERT_FALSE(o.timed_out);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(support::value_of(o.out, "worker"), "(45, '" + dir + "/numpy/__init__.py')");
}

// The core prints its own line before it tries numpy, so the two results are told apart: the core
// ran, and the import failed with an ordinary ModuleNotFoundError.
TEST(RuntimeLibraries, LeftOutTheCoreStillRuns) {
    std::string dir = lt::make_bare_installation("libraries_left_out");
    support::Outcome o = run_core(dir, R"(import json
def main():
    print("core", json.dumps(["runs"]))
    try:
        import numpy
    except ModuleNotFoundError as e:
        print("numpy", type(e).__name__, e.name)
)");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(support::value_of(o.out, "core"), "[\"runs\"]");
    EXPECT_EQ(support::value_of(o.out, "numpy"), "ModuleNotFoundError numpy");
    // Confirms that the error came from numpy being absent, not from a copy that failed to load.
    EXPECT_FALSE(fs::exists(dir + "/numpy"));
}

// ---- damage ----

// The first file in folder whose name starts with prefix.
std::string file_in(const std::string& folder, const std::string& prefix) {
    // rfind with position 0 tests only the start of the name. The iteration order is unspecified,
    // so a short prefix such as "lib" may pick any matching file, and a case using one can't
    // expect an exact file name.
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
        if (e.path().filename().string().rfind(prefix, 0) == 0) return e.path();
    }
    // Stops the case when the layout no longer has such a file, so that it can't go on with
    // nothing damaged.
    throw std::runtime_error("no " + prefix + "* in " + folder);
}

// The installation's files are hard links to the shared test installation: each damage writes a
// new file in place of the link.
void replace(const std::string& path, const std::string& bytes) {
    // Removing the name first detaches this copy; writing through the link would change the file
    // for every installation that shares it. Callers must have read the old bytes before this
    // point.
    fs::remove(path);
    support::put(path, bytes);
}

// Keeps the first half, so 1001 bytes become 500. The ELF header survives and still describes
// contents that are gone; touching a mapped page beyond the end of a file raises SIGBUS, which is
// the kind of crash these cases guard against.
void truncate_half(const std::string& path) {
    std::string bytes = support::get(path);
    replace(path, bytes.substr(0, bytes.size() / 2));
}

void alter_header(const std::string& path) {
    std::string bytes = support::get(path);
    bytes[1] = 'X';  // "\x7fELF" no more; the size stays
    replace(path, bytes);
}

// Flips bits in the middle byte of one module's code: with offset 1000 and size 200 that is byte
// 1100. XOR with a nonzero value always changes the byte, while the archive's size and all offsets
// stay as they were. A name that matches no module leaves the contents unchanged.
void alter_code(const std::string& archive, const std::string& module) {
    std::string bytes = support::get(archive);
    for (const lt::ArchivedModule& m : lt::archived_modules(bytes)) {
        if (m.name == module) bytes[m.code_offset + m.code_size / 2] ^= 0x5a;
    }
    replace(archive, bytes);
}

// One way to damage an installation and the import error it must lead to. The name also becomes
// part of the installation's name and of the test's name, so it must be unique and hold only
// letters, digits and underscores. apply is a plain function pointer, so its lambdas can't capture
// anything.
struct Damage {
    const char* name;
    // May differ from the damaged part: importing numpy reaches its extension, its bundled
    // libraries and its archived code.
    const char* module;  // what the core imports
    void (*apply)(const std::string& dir);
    const char* message;  // a part of the import error's text
};

// The messages differ by kind of damage: a truncated extension is reported as damaged, while one
// of full size with a wrong magic number gives "invalid ELF header". Where file_in may pick any
// library, the expected text stops at the common start of the path.
const Damage damages[] = {
    {"extension_truncated", "numpy",
     [](const std::string& d) {
         truncate_half(file_in(d + "/numpy/_core", "_multiarray_umath.cpython"));
     },
     "_multiarray_umath.cpython-312-x86_64-linux-gnu.so is damaged"},
    {"bundled_library_truncated", "numpy",
     [](const std::string& d) { truncate_half(file_in(d + "/numpy.libs", "lib")); },
     "numpy.libs/lib"},
    {"bundled_library_missing", "cv2",
     [](const std::string& d) { fs::remove(file_in(d + "/opencv_python.libs", "libavcodec")); },
     "is missing"},
    {"extension_header_altered", "PIL.Image",
     [](const std::string& d) { alter_header(file_in(d + "/PIL", "_imaging.cpython")); },
     "invalid ELF header"},
    {"standard_extension_truncated", "math",
     [](const std::string& d) { truncate_half(file_in(d, "math.cpython")); },
     "math.cpython-312-x86_64-linux-gnu.so is damaged"},
    {"code_altered", "numpy",
     [](const std::string& d) { alter_code(d + "/modules.dat", "numpy._core.multiarray"); },
     "the carried module 'numpy._core.multiarray'"},
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside Damage; without
// it a failure would print the struct's raw bytes.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class DamagedLibrary : public testing::TestWithParam<Damage> {};

TEST_P(DamagedLibrary, GivesAnImportErrorNeverACrash) {
    const Damage& c = GetParam();
    std::string dir = lt::make_installation(std::string("damaged_") + c.name);
    // Must come after the installation is made and before the core runs, since the damage has to
    // be in place when the module is first imported.
    c.apply(dir);
    // numpy raises an import error of its own whose text holds the one it caught.
    std::string app = std::string(R"(import importlib
def main():
    try:
        importlib.import_module(")") +
                      c.module + R"(")
    except ImportError as e:
        print("error", type(e).__name__, " ".join(str(e).split()))
    else:
        print("error none")
)";
    support::Outcome o = run_core(dir, app);
    // Tested before the status, because the ASSERT below ends the test and would hide that a
    // signal killed the process.
    EXPECT_EQ(o.signal, 0);
    ASSERT_EQ(o.status, 0) << o.err;
    // The core joins the error's words with single spaces, so a message of several lines still
    // fits on the labelled line. If the import succeeds the value is "none", which contains none
    // of the expected messages.
    std::string error = support::value_of(o.out, "error");
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Faults, DamagedLibrary, testing::ValuesIn(damages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

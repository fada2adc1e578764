// The installation's modules win over files of the same name in the core's folder, which is
// first on sys.path: in the installed core's folder and in a signed pack's folder alike, for the
// standard library's pure-Python and extension modules, the runtime libraries (a package folder
// and a module file) and the libraries' package metadata.
#include <gtest/gtest.h>

#include "tests/launcher_flow_support.h"

namespace flow {
namespace {

const std::string impostor =
    "raise SystemExit('a file of the core folder replaced an installed module')\n";
const char* const impostor_files[] = {"math.py", "select.py", "json.py", "cv2.py"};

// Modules of the installation and the file of each: (name, file under the installation folder).
const std::pair<const char*, const char*> installed_modules[] = {
    {"math", "math.cpython-312-x86_64-linux-gnu.so"},
    {"select", "select.cpython-312-x86_64-linux-gnu.so"},
    {"json", "json/__init__.py"},
#if VORLEX_TEST_WITH_LIBRARIES
    {"numpy", "numpy/__init__.py"},
    {"cv2", "cv2/__init__.py"},
#endif
};

// Each module is imported afresh (the start may have imported some of them) and its origin
// printed; with the libraries, numpy's metadata version and whether cv2 holds its native module.
std::string reimport_body() {
    std::string names;
    for (const auto& [name, file] : installed_modules) names += std::string("\"") + name + "\", ";
    return "import importlib, importlib.metadata\nfor name in (" + names + R"():
    sys.modules.pop(name, None)
    print(name, importlib.import_module(name).__spec__.origin)
if "numpy" in sys.modules:
    print("version", importlib.metadata.version("numpy"))
    print("native", hasattr(sys.modules["cv2"], "imdecode"))
)";
}

void put_impostor_folders(const fs::path& folder) {
    fs::create_directories(folder / "numpy");
    fs::create_directories(folder / "numpy-9.9.9.dist-info");
    put_new(folder / "numpy" / "__init__.py", impostor);
    put_new(folder / "numpy-9.9.9.dist-info" / "METADATA",
            "Metadata-Version: 2.1\nName: numpy\nVersion: 9.9.9\n");
}

struct Where {
    const char* name;
    bool pack;
};
FLOW_PRINT_CASE(Where)

class InstalledModules : public testing::TestWithParam<Where> {};

TEST_P(InstalledModules, WinOverTheCoreFoldersFiles) {
    Install in;
    std::string app = core_app(reimport_body());
    if (GetParam().pack) {
        std::vector<std::pair<std::string, std::string>> listed;
        for (const char* f : impostor_files) listed.emplace_back(f, impostor);
        put_impostor_folders(
            make_pack(in.packs, {.name = "1.5", .app = app, .extra_files = listed}));
    } else {
        put_new(in.core() / "app.py", app);
        for (const char* f : impostor_files) put_new(in.core() / f, impostor);
        put_impostor_folders(in.core());
    }
    Outcome r = run(in, in.base_env());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto reports = in.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text("VORLEX_PACK"), GetParam().pack ? "1.5" : "");
    for (const auto& [name, file] : installed_modules)
        EXPECT_EQ(support::value_of(r.out, name), in.dir.string() + "/" + file) << name;
#if VORLEX_TEST_WITH_LIBRARIES
    EXPECT_EQ(support::value_of(r.out, "version"), "2.5.5");
    EXPECT_EQ(support::value_of(r.out, "native"), "True");
#endif
}

INSTANTIATE_TEST_SUITE_P(Flow, InstalledModules,
                         testing::Values(Where{"installed_core", false},
                                         Where{"signed_pack", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace flow

// multiprocessing in a core: children are this executable, started into the worker copy (spawn)
// or forked from a fork server that is this executable too; none of them runs main.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "tests/launcher_support.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace lt = launcher_test;

namespace {

const char* pool_core = R"(import multiprocessing, os, sys

def task(x):
    m = sys.modules["__main__"]
    spec = m.__spec__ and (m.__spec__.name, m.__spec__.origin, m.__spec__.has_location)
    names = (getattr(m, "SHELL", None), callable(getattr(m, "_deps", None)))
    return x * x, m.__name__, m.__file__, os.getpid(), spec, names

def main():
    with open(os.path.join(os.path.dirname(__file__), "main_calls.txt"), "a") as f:
        f.write("main %d\n" % os.getpid())
    method = os.environ["POOL_METHOD"]
    ctx = multiprocessing.get_context(method)
    with ctx.Pool(2) as pool:
        results = pool.map(task, range(8))
    print("squares", [r[0] for r in results])
    print("mains", sorted(set(r[1] for r in results)))
    print("files", sorted(set(r[2] for r in results)))
    print("specs", sorted(set(str(r[4]) for r in results)))
    print("children", len(set(r[3] for r in results) - {os.getpid()}) > 0)
    print("names", sorted(set(str(r[5]) for r in results)))
)";

struct PoolCase {
    const char* method;
    const char* child_main;  // the name of __main__ in a child
    bool worker_spec;        // whether that module is the worker copy, with its spec and names
};

void PrintTo(const PoolCase& c, std::ostream* os) { *os << c.method; }

class Pool : public testing::TestWithParam<PoolCase> {};

TEST_P(Pool, MapsInChildrenThatNeverRunMain) {
    const PoolCase& c = GetParam();
    std::string dir = lt::make_installation(std::string("mp_") + c.method);
    support::put(dir + "/core/app.py", pool_core);
    support::Run r = lt::core_run();
    r.env["POOL_METHOD"] = c.method;
    support::Outcome o = support::run(lt::executable(dir), r);
    ASSERT_FALSE(o.timed_out);
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(support::value_of(o.out, "squares"), "[0, 1, 4, 9, 16, 25, 36, 49]");
    EXPECT_EQ(support::value_of(o.out, "mains"), std::string("['") + c.child_main + "']");
    EXPECT_EQ(support::value_of(o.out, "files"), "['" + dir + "/wisp']");
    EXPECT_EQ(support::value_of(o.out, "children"), "True");
    EXPECT_EQ(support::value_of(o.out, "specs"),
              c.worker_spec ? "[\"('__parents_main__', '" + dir + "/wisp', True)\"]"
                            : std::string("['None']"));
    EXPECT_EQ(support::value_of(o.out, "names"),
              c.worker_spec ? "['(1, True)']" : "['(None, False)']");
    std::string calls = support::get(dir + "/core/main_calls.txt");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 1) << calls;
    EXPECT_EQ(o.err, "");
}

INSTANTIATE_TEST_SUITE_P(Methods, Pool,
                         testing::Values(PoolCase{"spawn", "__parents_main__", true},
                                         PoolCase{"forkserver", "__main__", false}),
                         [](const auto& info) { return std::string(info.param.method); });

}  // namespace

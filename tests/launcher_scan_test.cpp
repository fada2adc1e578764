// The argument scan's rules in detail: which positions count, and the scanf rules of the forms.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/scan_arguments.h"

namespace {

using launcher::StartMode;
using Kind = StartMode::Kind;

StartMode scan(std::vector<std::string> args) {
    args.insert(args.begin(), "/opt/app/VorlexWisp");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    return launcher::scan_arguments(static_cast<int>(argv.size()), argv.data());
}

struct Case {
    std::vector<std::string> args;
    Kind kind;
    int fd0, fd1;
};

const std::string rt = "from multiprocessing.resource_tracker import main";
const std::string fs = "from multiprocessing.forkserver import main";

const Case cases[] = {
    {{}, Kind::normal, 0, 0},
    {{"-c"}, Kind::normal, 0, 0},
    {{"-m"}, Kind::normal, 0, 0},
    {{"--multiprocessing-fork"}, Kind::normal, 0, 0},
    {{"--multiprocessing-resource-tracker"}, Kind::normal, 0, 0},
    {{"a", "--multiprocessing-fork"}, Kind::normal, 0, 0},
    {{"--multiprocessing-fork", "x"}, Kind::worker, 0, 0},
    {{"a", "b", "--multiprocessing-fork", "x", "-c", "print()"}, Kind::worker, 0, 0},
    // _wtoi: white space and a sign first, digits up to the first other character, 0 without any.
    {{"--multiprocessing-resource-tracker", "17"}, Kind::resource_tracker, 17, 0},
    {{"--multiprocessing-resource-tracker", "  -4x"}, Kind::resource_tracker, -4, 0},
    {{"--multiprocessing-resource-tracker", "0x10"}, Kind::resource_tracker, 0, 0},
    {{"--multiprocessing-resource-tracker", "fd"}, Kind::resource_tracker, 0, 0},
    {{"--multiprocessing-resource-tracker", "99999999999"}, Kind::resource_tracker, 2147483647, 0},
    // %i: decimal, 0x hexadecimal, leading-zero octal, a sign.
    {{"-c", rt + "; main(5)"}, Kind::resource_tracker, 5, 0},
    {{"-c", rt + ";main(0x1f)"}, Kind::resource_tracker, 31, 0},
    {{"-c", rt + ";main(010)"}, Kind::resource_tracker, 8, 0},
    {{"-c", rt + ";main(-3)"}, Kind::resource_tracker, -3, 0},
    {{"-c", rt + ";main(+3)"}, Kind::resource_tracker, 3, 0},
    {{"-c", rt + "; main( 7)"}, Kind::resource_tracker, 7, 0},
    // A blank matches any run of white space, none included; other text must agree exactly.
    {{"-c", rt + ";\t \n main(5)"}, Kind::resource_tracker, 5, 0},
    {{"-c", "from   multiprocessing.resource_tracker    import main;main(5)"},
     Kind::resource_tracker,
     5,
     0},
    {{"-c", "frommultiprocessing.resource_trackerimport main;main(5)"},
     Kind::resource_tracker,
     5,
     0},
    {{"-c", rt + ";main (5)"}, Kind::refusal, 0, 0},
    {{"-c", rt.substr(0, rt.size() - 1) + "X;main(5)"}, Kind::refusal, 0, 0},
    // Only the text up to the last %i is compared.
    {{"-c", rt + ";main(5"}, Kind::resource_tracker, 5, 0},
    {{"-c", rt + ";main(5) and anything"}, Kind::resource_tracker, 5, 0},
    {{"-c", rt + ";main(5z"}, Kind::resource_tracker, 5, 0},
    {{"-c", "import sys; " + rt + ";main(6)"}, Kind::resource_tracker, 6, 0},
    {{"-c", "import sys;" + rt + ";main(6)"}, Kind::refusal, 0, 0},
    {{"-c", "import sys; import sys; " + rt + ";main(6)"}, Kind::refusal, 0, 0},
    {{"-c", rt + ";main()"}, Kind::refusal, 0, 0},
    {{"-c", fs + "; main(5, 6, ['__main__'], **{'sys_path': ['/x']})"}, Kind::fork_server, 5, 6},
    {{"-c", fs + "; main(5, 6)"}, Kind::fork_server, 5, 6},
    {{"-c", fs + ";main(0x5,-06"}, Kind::fork_server, 5, -6},
    {{"-c", fs + "; main(5)"}, Kind::refusal, 0, 0},
    {{"-c", "from multiprocessing.semaphore_tracker import main;main(3)"},
     Kind::missing_service,
     0,
     0},
    {{"-c", "from joblib.externals.loky.backend.resource_tracker import main; main(3, True)"},
     Kind::missing_service,
     0,
     0},
    {{"-c", "from joblib.externals.loky.backend.popen_loky_win32 import main; main()"},
     Kind::missing_service,
     0,
     0},
    {{"-c", "from joblib.externals.loky.backend.popen_loky_win32 import main; main() "},
     Kind::refusal,
     0,
     0},
    {{"-c",
      "from joblib.externals.loky.backend.popen_loky_win32 import main; main(pipe_handle=1, "
      "parent_pid=2)"},
     Kind::missing_service,
     0,
     0},
    {{"-m", "anyio.to_process"}, Kind::missing_service, 0, 0},
    {{"-m", "anyio.to_process "}, Kind::refusal, 0, 0},
    {{"x", "-m", "pip", "-c", rt + ";main(5)"}, Kind::refusal, 0, 0},
    {{"-c", ""}, Kind::refusal, 0, 0},
};

void PrintTo(const Case& c, std::ostream* os) {
    for (const std::string& a : c.args) *os << '[' << a << ']';
}

class ScanRules : public testing::TestWithParam<Case> {};

TEST_P(ScanRules, GivesTheStartMode) {
    const Case& c = GetParam();
    StartMode m = scan(c.args);
    EXPECT_EQ(static_cast<int>(m.kind), static_cast<int>(c.kind));
    if (c.kind == Kind::resource_tracker || c.kind == Kind::fork_server) {
        EXPECT_EQ(m.fd[0], c.fd0);
        EXPECT_EQ(m.fd[1], c.fd1);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ScanRules, testing::ValuesIn(cases));

TEST(ScanRules, RefusalNamesTheSwitchAndItsArgument) {
    StartMode m = scan({"a", "-m", "http.server", "-c", "x"});
    ASSERT_EQ(static_cast<int>(m.kind), static_cast<int>(Kind::refusal));
    EXPECT_EQ(launcher::refusal_message(m),
              "Error, the program tried to call itself with '-m' argument: 'http.server'.");
}

TEST(ScanRules, NoArgumentsAtAll) {
    EXPECT_EQ(static_cast<int>(launcher::scan_arguments(0, nullptr).kind),
              static_cast<int>(Kind::normal));
}

}  // namespace

// Runs tests/py_oracle.py with the build's Python on a batch of cases and returns its answers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_digest.h"

namespace oracle {

using testdigest::from_hex;
using testdigest::to_hex;

// A folder of its own under the system's temporary folder, removed at the end.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "py_oracle.XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs one mode; the answers come back in the order of `cases`.
inline std::vector<std::string> ask(const std::string& mode, const std::vector<std::string>& cases) {
    TempDir dir;
    auto in = dir.path / "in", out = dir.path / "out";
    {
        std::ofstream f(in, std::ios::binary);
        for (const auto& c : cases) f << to_hex(c) << '\n';
    }
    std::string cmd = "'" VORLEX_PYTHON "' '" VORLEX_ORACLE "' " + mode + " '" + in.string() + "' '" + out.string() + "'";
    int rc = std::system(cmd.c_str());
    if (rc != 0) throw std::runtime_error("the Python oracle failed: " + cmd);
    if (mode == "classes") return {read_file(out)};
    std::vector<std::string> answers;
    std::istringstream lines(read_file(out));
    for (std::string line; std::getline(lines, line);) answers.push_back(from_hex(line));
    if (answers.size() != cases.size()) throw std::runtime_error("the Python oracle gave too few answers");
    return answers;
}

}  // namespace oracle

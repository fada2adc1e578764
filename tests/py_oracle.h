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

#include "tests/support/files.h"
#include "tests/support/hex.h"

namespace oracle {

using support::from_hex;
using support::get;
using support::to_hex;

// Runs one mode; the answers come back in the order of `cases`.
inline std::vector<std::string> ask(const std::string& mode,
                                    const std::vector<std::string>& cases) {
    support::TempDir dir;
    std::string in = dir / "in", out = dir / "out";
    {
        std::ofstream f(in, std::ios::binary);
        for (const auto& c : cases) f << to_hex(c) << '\n';
    }
    std::string cmd =
        "'" VORLEX_PYTHON "' '" VORLEX_ORACLE "' " + mode + " '" + in + "' '" + out + "'";
    int rc = std::system(cmd.c_str());
    if (rc != 0) throw std::runtime_error("the Python oracle failed: " + cmd);
    if (mode == "classes") return {get(out)};
    std::vector<std::string> answers;
    std::istringstream lines(get(out));
    for (std::string line; std::getline(lines, line);) answers.push_back(from_hex(line));
    if (answers.size() != cases.size())
        throw std::runtime_error("the Python oracle gave too few answers");
    return answers;
}

}  // namespace oracle

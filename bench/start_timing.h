// Timing whole process starts: a child started by the tests' own process runner, and a reporter
// that keeps each benchmark's mean real time for a ratio printed at the end.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/support/process.h"

namespace start_timing {

// Starts argv and waits for it; true when it exited with status 0.
inline bool run(const std::vector<std::string>& args) {
    support::Run r;
    r.args.assign(args.begin() + 1, args.end());
    return support::run(args[0], r).status == 0;
}

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> real;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                real[r.run_name.function_name] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // real[a] / real[b], or 0 when either did not run.
    double ratio(const std::string& a, const std::string& b) {
        return real.count(a) && real.count(b) ? real[a] / real[b] : 0.0;
    }
};

}  // namespace start_timing

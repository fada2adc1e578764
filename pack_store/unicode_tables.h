// Character tables of the interpreter's text rules, generated at build time from the build's
// Python (tools/gen_unicode_tables.py). Internal to pack_store.
#pragma once

#include <cstddef>

namespace pack_store::tables {

// A run of consecutive code points that all belong to a class.
struct Run {
    char32_t first, last;
};
struct DigitRun {
    char32_t first, last;
    int first_value;  // value of `first`; each later code point of the run is one more
};

extern const Run space_runs[];
extern const std::size_t space_run_count;
extern const Run printable_runs[];  // str.isprintable()
extern const std::size_t printable_run_count;
extern const DigitRun digit_runs[];
extern const std::size_t digit_run_count;

}  // namespace pack_store::tables

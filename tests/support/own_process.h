#ifndef KYV_TEST_OWN_PROCESS_H
#define KYV_TEST_OWN_PROCESS_H

// A case that checks what a process-wide object does before anything made
// or set it, or leaves such an object in a state no interface of the
// programs can take back, runs only as the first case of its process.
// ctest runs each case in a process of its own; a whole program run by
// hand skips it with the reason, and `--gtest_filter=<case>` runs it.
#include <gtest/gtest.h>

namespace kyvtest {

// True while the running case is the first one this process started.
bool FirstCaseInProcess();

} // namespace kyvtest

#define KYV_REQUIRE_OWN_PROCESS(why)                                                                   \
    do                                                                                                 \
    {                                                                                                  \
        if (!kyvtest::FirstCaseInProcess())                                                            \
        {                                                                                              \
            GTEST_SKIP() << "needs a process of its own (" << why                                      \
                         << "): ctest gives it one, or run it alone with --gtest_filter";              \
        }                                                                                              \
    } while (0)

#endif

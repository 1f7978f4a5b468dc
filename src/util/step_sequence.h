#ifndef KYV_UTIL_STEP_SEQUENCE_H
#define KYV_UTIL_STEP_SEQUENCE_H

#include <functional>
#include <vector>

// Runs the steps in order and stops at the first that fails: 0 when all
// returned 0, else that step's result (module read and write sequences).
inline int RunStepSequence(const std::vector<std::function<int()>>& steps)
{
    for (const auto& step : steps)
    {
        const int result = step();
        if (result != 0)
        {
            return result;
        }
    }
    return 0;
}

#endif

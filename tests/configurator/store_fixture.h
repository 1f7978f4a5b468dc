#ifndef KYV_TEST_CONFIGURATOR_STORE_FIXTURE_H
#define KYV_TEST_CONFIGURATOR_STORE_FIXTURE_H

#include "support/board_root.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kyvtest {

using UciKeys = std::vector<std::pair<std::string, std::string>>;

// A board whose uci store holds exactly the given keys of system.@system[0],
// in uci's own file format.
inline void WriteUciStore(const BoardRoot& board, const UciKeys& keys)
{
    std::string text = "\nconfig system\n\toption hostname 'OpenWrt'\n";
    for (const auto& key : keys)
    {
        text += "\toption " + key.first + " '" + key.second + "'\n";
    }
    board.WriteFile("/etc/config/system", text);
}

// The uci store line that persists `key` with `value` (no quote in value).
inline std::string UciLine(const std::string& key, const std::string& value)
{
    return "\toption " + key + " '" + value + "'\n";
}

// Runs `action` with standard output captured and returns what it wrote.
template <typename F>
std::string CaptureOutput(F&& action)
{
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

} // namespace kyvtest

#endif

#include "support/own_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

int g_casesStarted = 0;

class CCaseCounter : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo&) override { ++g_casesStarted; }
};

} // namespace

namespace kyvtest {

bool FirstCaseInProcess()
{
    return g_casesStarted == 1;
}

} // namespace kyvtest

// Stand-ins for the board's commands come first in PATH even when a test
// program is run by hand, so no test ever reaches the real uci or reboot.
int main(int argc, char** argv)
{
    const char* path = std::getenv("PATH");
    std::string standIns = std::string(KYV_BOARD_BIN_DIR) + ":" + KYV_SOURCE_DIR + "/sim/board/bin";
    setenv("PATH", (standIns + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    setenv("KYV_SIM_DIR", (std::string(KYV_SOURCE_DIR) + "/sim").c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new CCaseCounter());
    return RUN_ALL_TESTS();
}

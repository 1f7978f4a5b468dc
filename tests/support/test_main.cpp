#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// Stand-ins for the board's commands come first in PATH even when a test
// program is run by hand, so no test ever reaches the real uci or reboot.
int main(int argc, char** argv)
{
    const char* path = std::getenv("PATH");
    std::string standIns = std::string(KYV_BOARD_BIN_DIR) + ":" + KYV_SOURCE_DIR + "/sim/board/bin";
    setenv("PATH", (standIns + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    setenv("KYV_SIM_DIR", (std::string(KYV_SOURCE_DIR) + "/sim").c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

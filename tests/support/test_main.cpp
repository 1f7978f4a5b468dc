#include "support/own_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

int g_casesStarted = 0;

class CCaseCounter : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo&) override { ++g_casesStarted; }
};

// GoogleTest prints a failure to standard output. A case that captures it
// (to check what the programs log) would drop the failure's reason with the
// capture, leaving a failed case without a why: while standard output is not
// the one the program started with, a failure goes to standard error too.
class CCapturedFailureEcho : public ::testing::EmptyTestEventListener
{
public:
    CCapturedFailureEcho() : m_stdout(Identity(STDOUT_FILENO)) {}

    void OnTestPartResult(const ::testing::TestPartResult& result) override
    {
        if (!result.failed() || Identity(STDOUT_FILENO) == m_stdout)
        {
            return;
        }
        std::fprintf(stderr, "%s:%d: Failure (while standard output was captured)\n%s\n",
                     result.file_name() != nullptr ? result.file_name() : "unknown file", result.line_number(),
                     result.message());
        std::fflush(stderr);
    }

private:
    using FileIdentity = std::pair<dev_t, ino_t>;

    // Zeros when fd is not open.
    static FileIdentity Identity(int fd)
    {
        struct stat status = {};
        if (fstat(fd, &status) != 0)
        {
            return {};
        }
        return {status.st_dev, status.st_ino};
    }

    const FileIdentity m_stdout;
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
    ::testing::UnitTest::GetInstance()->listeners().Append(new CCapturedFailureEcho());
    return RUN_ALL_TESTS();
}

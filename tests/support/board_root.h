#ifndef KYV_TEST_BOARD_ROOT_H
#define KYV_TEST_BOARD_ROOT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kyvtest {

// A fresh temporary board root for one test: KYV_BOARD_ROOT points at it while
// the object lives, with the board's usual folders and GPIO value files made.
class BoardRoot
{
public:
    BoardRoot();
    ~BoardRoot();
    BoardRoot(const BoardRoot&) = delete;
    BoardRoot& operator=(const BoardRoot&) = delete;

    const std::string& Root() const { return m_root; }
    std::string Path(const std::string& absolutePath) const;
    std::string ReadFile(const std::string& absolutePath) const;
    void WriteFile(const std::string& absolutePath, const std::string& content) const;
    bool Exists(const std::string& absolutePath) const;

    // Calls recorded by the stand-ins in sim/board/bin, one "name arg arg..." each.
    std::vector<std::string> Calls() const;
    // The same, each call as its argument vector.
    std::vector<std::vector<std::string>> CallArgs() const;
    void ClearCalls() const;

private:
    std::string m_root;
    std::string m_previous;
    bool m_hadPrevious = false;
};

// True inside the sandbox of scripts/test.sh (own network namespace, no clock
// or reboot rights, stand-ins first in PATH).
bool InSandbox();

} // namespace kyvtest

#define KYV_REQUIRE_SANDBOX()                                                         \
    do                                                                                \
    {                                                                                 \
        if (!kyvtest::InSandbox())                                                    \
        {                                                                             \
            GTEST_SKIP() << "needs the test sandbox: run it through scripts/test.sh"; \
        }                                                                             \
    } while (0)

#endif

/*
 * Gives each test a throwaway copy of the board's filesystem. The constructor makes a temporary
 * directory, seeds it with the config directories, six GPIO value files and a UCI system file, and
 * points KYV_BOARD_ROOT at it. The destructor restores that variable and deletes the tree. Path
 * maps board paths under the root, and the file helpers use it. Calls are read back from a
 * tab-separated log, one line per call.
 */
#include "support/board_root.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace kyvtest {

namespace {
const char* const kCallLog = "/board_calls.log";
const int kGpioLines = 6;
}

BoardRoot::BoardRoot()
{
    const char* previous = std::getenv("KYV_BOARD_ROOT");
    m_hadPrevious = previous != nullptr;
    if (m_hadPrevious)
    {
        m_previous = previous;
    }
    std::string pattern = (fs::temp_directory_path() / "kyv-board-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so pattern becomes the new directory's path; on
    // failure m_root stays empty.
    if (mkdtemp(pattern.data()) == nullptr)
    {
        ADD_FAILURE() << "cannot make a temporary board root";
        return;
    }
    m_root = pattern;
    for (const char* dir : {"/etc/config", "/tmp", "/home/zelmor_kyv", "/dev", "/var/run"})
    {
        fs::create_directories(m_root + dir);
    }
    for (int line = 1; line <= kGpioLines; ++line)
    {
        const std::string gpio = "/sys/class/gpio/gpio" + std::to_string(line);
        fs::create_directories(m_root + gpio);
        WriteFile(gpio + "/value", "0\n");
    }
    WriteFile("/etc/config/system", "\nconfig system\n\toption hostname 'OpenWrt'\n");
    setenv("KYV_BOARD_ROOT", m_root.c_str(), 1);
}

BoardRoot::~BoardRoot()
{
    if (m_hadPrevious)
    {
        setenv("KYV_BOARD_ROOT", m_previous.c_str(), 1);
    }
    else
    {
        unsetenv("KYV_BOARD_ROOT");
    }
    // An empty m_root means construction failed, so there is nothing to remove; setting
    // KYV_KEEP_BOARD_ROOT keeps the tree for inspection.
    if (!m_root.empty() && std::getenv("KYV_KEEP_BOARD_ROOT") == nullptr)
    {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
}

std::string BoardRoot::Path(const std::string& absolutePath) const
{
    // Plain concatenation, so board paths must start with '/': "/tmp/x" becomes root + "/tmp/x".
    return m_root + absolutePath;
}

std::string BoardRoot::ReadFile(const std::string& absolutePath) const
{
    // A missing file yields an empty string, not an error.
    std::ifstream file(Path(absolutePath));
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void BoardRoot::WriteFile(const std::string& absolutePath, const std::string& content) const
{
    // Parent directories are created first so writes into new board directories succeed.
    fs::create_directories(fs::path(Path(absolutePath)).parent_path());
    std::ofstream(Path(absolutePath), std::ios::trunc) << content;
}

bool BoardRoot::Exists(const std::string& absolutePath) const
{
    return fs::exists(Path(absolutePath));
}

std::vector<std::vector<std::string>> BoardRoot::CallArgs() const
{
    std::vector<std::vector<std::string>> calls;
    std::istringstream log(ReadFile(kCallLog));
    std::string line;
    while (std::getline(log, line))
    {
        std::vector<std::string> args;
        std::string arg;
        std::istringstream fields(line);
        // Each tab-separated field is one argument: "sysupgrade\t-v\t-n\tP" gives four, which
        // Calls joins as "sysupgrade -v -n P".
        while (std::getline(fields, arg, '\t'))
        {
            args.push_back(arg);
        }
        calls.push_back(args);
    }
    return calls;
}

std::vector<std::string> BoardRoot::Calls() const
{
    std::vector<std::string> calls;
    for (const auto& args : CallArgs())
    {
        std::string joined;
        for (const auto& arg : args)
        {
            joined += (joined.empty() ? "" : " ") + arg;
        }
        calls.push_back(joined);
    }
    return calls;
}

void BoardRoot::ClearCalls() const
{
    std::error_code ignored;
    // With the log gone, Calls reads no lines and returns an empty list.
    fs::remove(Path(kCallLog), ignored);
}

bool InSandbox()
{
    const char* flag = std::getenv("KYV_SANDBOX");
    return flag != nullptr && std::string(flag) == "1";
}

} // namespace kyvtest

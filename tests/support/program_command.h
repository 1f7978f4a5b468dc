#ifndef KYV_TEST_PROGRAM_COMMAND_H
#define KYV_TEST_PROGRAM_COMMAND_H

// How a test starts one of the project's programs as a child process.
// The environment can swap the program for another build of it:
//   KYV_TEST_GATEWAY=PATH   (or the variable a helper names) runs PATH instead
//                           of the program of this build tree;
//   KYV_TEST_RUNNER=CMD...  goes in front of every program swapped so, e.g.
//                           scripts/mipsel_run.sh for a cross-built daemon
//                           (words split at spaces).
// Programs that are not swapped always run as built.
//   KYV_TEST_TIME_SCALE=N   stretches the helpers' waits for such a program
//                           (an emulated daemon starts several times slower).
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace kyvtest {

inline std::vector<std::string> ProgramCommand(const std::string& builtPath, const char* overrideVariable)
{
    const char* swapped = std::getenv(overrideVariable);
    if (swapped == nullptr || *swapped == '\0')
    {
        return {builtPath};
    }
    std::vector<std::string> command;
    if (const char* runner = std::getenv("KYV_TEST_RUNNER"))
    {
        std::istringstream words(runner);
        for (std::string word; words >> word;)
        {
            command.push_back(word);
        }
    }
    command.push_back(swapped);
    return command;
}

// A wait for a program under test in milliseconds, times KYV_TEST_TIME_SCALE
// (1 when unset or below 1).
inline int ScaledMs(int milliseconds)
{
    const char* text = std::getenv("KYV_TEST_TIME_SCALE");
    const double scale = text != nullptr ? std::atof(text) : 1.0;
    return scale > 1.0 ? static_cast<int>(milliseconds * scale) : milliseconds;
}

// The command as an argument vector for posix_spawnp (valid while the command lives).
inline std::vector<char*> ArgumentVector(std::vector<std::string>& command)
{
    std::vector<char*> argv;
    for (std::string& word : command)
    {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    return argv;
}

} // namespace kyvtest

#endif

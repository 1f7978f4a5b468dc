#ifndef KYV_UTIL_BOARD_H
#define KYV_UTIL_BOARD_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The daemon's only door to the board: paths, commands, GPIO lines and waits.
// Every absolute board path resolves under $KYV_BOARD_ROOT (unset or empty:
// the path itself), so tests and the demo run against a stand-in board.
class CBoard
{
public:
    static std::string Path(const std::string& absolutePath);

    // Runs argv[0] (looked up in PATH) with the arguments as given: no shell,
    // so no argument can change what runs. Returns the exit status, or -1
    // when the program could not be started or was killed by a signal.
    static int Run(const std::vector<std::string>& argv);
    // Like Run, and collects the program's standard output in `output`.
    static int ReadOutput(const std::vector<std::string>& argv, std::string& output);
    // A fixed pipeline with no outside text in it, run by /bin/sh -c.
    static int RunFixedShell(const char* pipeline);
    static int ReadFixedShell(const char* pipeline, std::string& output);

    // Writes "0" or "1" to /sys/class/gpio/gpio<line>/value.
    static int WriteGpio(int line, int value);
    static int ReadGpio(int line);

    static int WriteFile(const std::string& absolutePath, const std::string& content, bool append = false);
    static int ReadFile(const std::string& absolutePath, std::string& content);

    // Every fixed wait of the board dialogues goes through here so tests can
    // make them instant.
    static void SleepMs(uint32_t ms);
    using SleepHook = std::function<void(uint32_t)>;
    static void SetSleepHook(SleepHook hook);
};

#endif

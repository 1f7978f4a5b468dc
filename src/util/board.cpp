/*
 * Wraps the board's outside world in static calls. Run and ReadOutput share Spawn and WaitExit:
 * the program starts through posix_spawnp with no shell, and the parent waits for its exit status.
 * GPIO reads and writes go through WriteFile and ReadFile, which go through Path, so
 * $KYV_BOARD_ROOT moves them too. The one shared state is the sleep hook, which sits behind a
 * mutex; SleepMs uses it when one is set and really sleeps otherwise.
 */
#include "util/board.h"

#include "util/stdio_file.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <thread>

// posix_spawnp is given this so each child inherits the daemon's environment.
extern char** environ;

namespace {

std::mutex g_sleepHookMutex;
CBoard::SleepHook g_sleepHook;

std::string GpioValuePath(int line)
{
    return "/sys/class/gpio/gpio" + std::to_string(line) + "/value";
}

// Spawns argv with stdin on /dev/null and no descriptor above stderr; when
// outFd >= 0 the child's stdout goes there. Returns the pid or -1.
int Spawn(const std::vector<std::string>& argv, int outFd)
{
    if (argv.empty() || argv[0].empty())
    {
        return -1;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv)
    {
        // posix_spawnp needs non-const pointers; argv outlives the call, and the list must end
        // with the null pushed below.
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0)
    {
        posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    }
    // The programs' own descriptors are close-on-exec; this also keeps the
    // ones libraries open without it (the MQTT library's sockets) from the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = -1;
    // posix_spawnp returns an error number rather than -1, so success is checked as 0.
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Spawn owns outFd and closes the parent's copy even when the spawn failed; once the child
    // exits, the reader then sees end of file instead of blocking.
    if (outFd >= 0)
    {
        close(outFd);
    }
    return spawned == 0 ? static_cast<int>(pid) : -1;
}

int WaitExit(pid_t pid)
{
    int status = 0;
    // Retries waits cut short by a signal; any other failure gives -1.
    while (waitpid(pid, &status, 0) < 0)
    {
        if (errno != EINTR)
        {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

std::string CBoard::Path(const std::string& absolutePath)
{
    // With root "/tmp/b/" and "/etc/x", the trailing slashes are stripped and the result is
    // "/tmp/b/etc/x"; relative paths are left as given.
    const char* root = std::getenv("KYV_BOARD_ROOT");
    if (root == nullptr || root[0] == '\0' || absolutePath.empty() || absolutePath[0] != '/')
    {
        return absolutePath;
    }
    std::string base(root);
    while (!base.empty() && base.back() == '/')
    {
        base.pop_back();
    }
    return base + absolutePath;
}

int CBoard::Run(const std::vector<std::string>& argv)
{
    const int pid = Spawn(argv, -1);
    return pid < 0 ? -1 : WaitExit(pid);
}

int CBoard::ReadOutput(const std::vector<std::string>& argv, std::string& output)
{
    output.clear();
    int fds[2];
    // O_CLOEXEC keeps both ends out of other children; the dup2 in Spawn gives this child a stdout
    // without the flag.
    if (pipe2(fds, O_CLOEXEC) != 0)
    {
        return -1;
    }
    const int pid = Spawn(argv, fds[1]);
    char buffer[4096];
    ssize_t got = 0;
    // Drains the pipe before waiting, so a child that fills the pipe cannot stall; a failed spawn
    // skips the loop.
    while (pid >= 0 && ((got = read(fds[0], buffer, sizeof(buffer))) > 0 || (got < 0 && errno == EINTR)))
    {
        if (got > 0)
        {
            output.append(buffer, static_cast<size_t>(got));
        }
    }
    close(fds[0]);
    return pid < 0 ? -1 : WaitExit(pid);
}

int CBoard::RunFixedShell(const char* pipeline)
{
    return Run({"/bin/sh", "-c", pipeline});
}

int CBoard::ReadFixedShell(const char* pipeline, std::string& output)
{
    return ReadOutput({"/bin/sh", "-c", pipeline}, output);
}

int CBoard::WriteGpio(int line, int value)
{
    return WriteFile(GpioValuePath(line), value ? "1" : "0");
}

int CBoard::ReadGpio(int line)
{
    std::string text;
    if (ReadFile(GpioValuePath(line), text) != 0 || text.empty())
    {
        return -1;
    }
    // Only the first character counts: "1\n" gives 1, any other text gives 0.
    return text[0] == '1' ? 1 : 0;
}

int CBoard::WriteFile(const std::string& absolutePath, const std::string& content, bool append)
{
    CStdioFile file = OpenStdioFile(Path(absolutePath), append ? "a" : "w");
    if (!file)
    {
        return -1;
    }
    const bool written = std::fwrite(content.data(), 1, content.size(), file.get()) == content.size();
    // fclose is checked because buffered bytes are written there; a short fwrite skips it and
    // returns -1.
    return written && std::fclose(file.release()) == 0 ? 0 : -1;
}

int CBoard::ReadFile(const std::string& absolutePath, std::string& content)
{
    return ReadWholeFile(Path(absolutePath), content);
}

void CBoard::SleepMs(uint32_t ms)
{
    SleepHook hook;
    {
        std::lock_guard<std::mutex> lock(g_sleepHookMutex);
        // The hook is copied under the lock and called outside it, so a slow hook never holds the
        // mutex.
        hook = g_sleepHook;
    }
    if (hook)
    {
        hook(ms);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void CBoard::SetSleepHook(SleepHook hook)
{
    std::lock_guard<std::mutex> lock(g_sleepHookMutex);
    // An empty hook brings back real sleeping.
    g_sleepHook = std::move(hook);
}

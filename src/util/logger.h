#ifndef KYV_UTIL_LOGGER_H
#define KYV_UTIL_LOGGER_H

#include "util/mutex.h"

#include <atomic>
#include <ctime>
#include <string>
#include <vector>

// Process-wide diagnostic logger: one time-stamped line per call on standard
// output. Two forms per level: a printf format with its arguments, or a ready
// message (further arguments are ignored).
class Logger
{
public:
    static Logger* GetInstance();

    template <typename... Args>
    void logError(std::string file, int line, std::string function, const char* format, Args... args)
    {
        write(file, line, function, kErrorTag, formatMessage(format, args...));
    }
    template <typename... Args>
    void logError(std::string file, int line, std::string function, std::string message, Args&&...)
    {
        write(file, line, function, kErrorTag, message);
    }
    template <typename... Args>
    void logWarn(std::string file, int line, std::string function, const char* format, Args... args)
    {
        write(file, line, function, kWarnTag, formatMessage(format, args...));
    }
    template <typename... Args>
    void logWarn(std::string file, int line, std::string function, std::string message, Args&&...)
    {
        write(file, line, function, kWarnTag, message);
    }
    template <typename... Args>
    void logInfo(std::string file, int line, std::string function, const char* format, Args... args)
    {
        write(file, line, function, kInfoTag, formatMessage(format, args...));
    }
    template <typename... Args>
    void logInfo(std::string file, int line, std::string function, std::string message, Args&&...)
    {
        write(file, line, function, kInfoTag, message);
    }
    template <typename... Args>
    void logDebug(std::string file, int line, std::string function, const char* format, Args... args)
    {
        write(file, line, function, kDebugTag, formatMessage(format, args...));
    }
    template <typename... Args>
    void logDebug(std::string file, int line, std::string function, std::string message, Args&&...)
    {
        write(file, line, function, kDebugTag, message);
    }

    static std::vector<std::string> split(const std::string& text, const std::string& delimiters);

    // Text from outside the program (server, modules, modem, LAN, files) as
    // it may stand in a log or console line: control characters, bytes above
    // 0x7E and the backslash itself escaped (\n, \r, \t, \\, \xHH), so
    // it can never end a line or start a forged one. Every line that prints
    // such text passes it through here.
    static std::string Escape(const std::string& text);

    // The whole line for the given local time, without the end of line.
    static std::string buildLine(const struct tm& local, const std::string& file, int line,
                                 const std::string& function, const char* tag, const std::string& message);

    static constexpr const char* kErrorTag = "><Error>";
    static constexpr const char* kWarnTag = "><Warn>";
    static constexpr const char* kInfoTag = "><Info>";
    static constexpr const char* kDebugTag = "><Debug>";
    // Formatted messages are cut to this many characters.
    static constexpr size_t kMaxMessage = 1023;

private:
    Logger() {}
    // No format attribute: the format is the caller's, checked at its call site.
    static std::string formatMessage(const char* format, ...);
    static void write(const std::string& file, int line, const std::string& function, const char* tag,
                      const std::string& message);

    static std::atomic<Logger*> m_instance;
    static CMutex m_mutex;
};

#define KYV_LOG_ERROR(...) Logger::GetInstance()->logError(__FILE__, __LINE__, __FUNCTION__, __VA_ARGS__)
#define KYV_LOG_WARN(...) Logger::GetInstance()->logWarn(__FILE__, __LINE__, __FUNCTION__, __VA_ARGS__)
#define KYV_LOG_INFO(...) Logger::GetInstance()->logInfo(__FILE__, __LINE__, __FUNCTION__, __VA_ARGS__)
#define KYV_LOG_DEBUG(...) Logger::GetInstance()->logDebug(__FILE__, __LINE__, __FUNCTION__, __VA_ARGS__)

#endif

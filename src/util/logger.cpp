/*
 * Formats diagnostic lines and writes them to standard output. GetInstance creates the one Logger
 * lazily through double-checked locking on an atomic pointer. A log call formats its message,
 * write stamps the local time, and buildLine joins time, tag, file name, line and function into
 * one line. A single output mutex keeps each finished line whole on the stream; Escape is a
 * separate helper for text that callers print.
 */
#include "util/logger.h"

#include "util/data_convert_util.h"

#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <mutex>

std::atomic<Logger*> Logger::m_instance{nullptr};
CMutex Logger::m_mutex;

namespace {
// One line at a time on standard output: lines of different threads never mix.
std::mutex g_outputMutex;
}

Logger* Logger::GetInstance()
{
    // The unlocked check skips the mutex once the instance exists; the second check under the lock
    // stops two first callers from both creating one.
    if (m_instance == nullptr)
    {
        CMutexGuard guard(m_mutex);
        if (m_instance == nullptr)
        {
            m_instance = new Logger();
        }
    }
    return m_instance;
}

std::vector<std::string> Logger::split(const std::string& text, const std::string& delimiters)
{
    std::vector<std::string> pieces;
    // Runs of delimiters count as one and leading or trailing ones yield nothing, so "/a//b/"
    // split on "/" gives {"a", "b"}, and an empty or all-delimiter text gives an empty vector.
    std::string::size_type start = text.find_first_not_of(delimiters);
    while (start != std::string::npos)
    {
        const std::string::size_type end = text.find_first_of(delimiters, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
    }
    return pieces;
}

std::string Logger::Escape(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text)
    {
        // The unsigned copy makes bytes above 0x7F compare as large values rather than negative
        // chars, and it is what the hex conversion receives.
        const unsigned char byte = static_cast<unsigned char>(c);
        switch (c)
        {
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\\':
            escaped += "\\\\";
            break;
        default:
            if (byte < 0x20 || byte > 0x7E)
            {
                escaped += "\\x" + CDataConvertUtil::BytesToHexString(&byte, 1);
            }
            else
            {
                escaped += c;
            }
        }
    }
    return escaped;
}

std::string Logger::formatMessage(const char* format, ...)
{
    // Zero-filled with room for the terminator; vsnprintf writes at most kMaxMessage characters
    // and always ends the text, so longer output is cut.
    char buffer[kMaxMessage + 1] = {};
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

std::string Logger::buildLine(const struct tm& local, const std::string& file, int line,
                              const std::string& function, const char* tag, const std::string& message)
{
    const std::vector<std::string> parts = split(file, "/");
    // A path with no component at all shows an empty file name.
    const std::string fileName = parts.empty() ? std::string() : parts.back();
    std::string text;
    text.reserve(64 + fileName.size() + function.size() + message.size());
    text += "<";
    // struct tm counts years from 1900 and months from 0, hence the offsets; the tag that follows
    // the seconds also closes this opening bracket.
    text += CDataConvertUtil::to_string(local.tm_year + 1900);
    text += "-";
    text += CDataConvertUtil::to_string(local.tm_mon + 1);
    text += "-";
    text += CDataConvertUtil::to_string(local.tm_mday);
    text += " ";
    text += CDataConvertUtil::to_string(local.tm_hour);
    text += ":";
    text += CDataConvertUtil::to_string(local.tm_min);
    text += ":";
    text += CDataConvertUtil::to_string(local.tm_sec);
    text += tag;
    text += "<";
    text += fileName;
    text += "><";
    text += CDataConvertUtil::to_string(line);
    text += "><";
    text += function;
    text += ">";
    text += message;
    return text;
}

void Logger::write(const std::string& file, int line, const std::string& function, const char* tag,
                   const std::string& message)
{
    // The line is built before the output lock is taken, so only the stream write is serialised;
    // localtime_r avoids the shared buffer that localtime uses.
    const time_t now = time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    const std::string text = buildLine(local, file, line, function, tag, message);
    std::lock_guard<std::mutex> lock(g_outputMutex);
    std::cout << text << std::endl;
}

/*
 * Reads the engineer's answers from a stream. End of input becomes an SEndOfInput exception, and
 * an entry that is not a number reads as 0 with its characters left in the stream. While a
 * CRawKeys object lives, the terminal is in raw mode, so keys arrive one at a time; its destructor
 * restores the saved mode.
 */
#include "serialcfg/serialcfg_console.h"

#include <limits>

namespace serialcfg {

namespace {

constexpr std::streamsize kDiscardLimit = 50;
// Home, then erase the whole screen.
constexpr const char* kClearScreen = "\033[H\033[2J";

} // namespace

void CConsole::CheckEnd()
{
    // Only end of input or a bad stream end the tool; a plain fail, such as text where a number
    // was wanted, is left to the caller.
    if (m_in.eof() || m_in.bad())
    {
        throw SEndOfInput();
    }
}

template <typename T>
int64_t CConsole::ReadNumber()
{
    T value = 0;
    if (!(m_in >> value))
    {
        CheckEnd();
        // The error state is cleared so later reads work, but the offending characters stay until
        // DiscardLine drops them.
        m_in.clear();
    }
    return value;
}

int64_t CConsole::ReadUnsigned()
{
    return ReadNumber<unsigned>();
}

int64_t CConsole::ReadSigned()
{
    return ReadNumber<int>();
}

char CConsole::ReadChar()
{
    char value = 0;
    if (!(m_in >> value))
    {
        CheckEnd();
    }
    return value;
}

std::string CConsole::ReadWord()
{
    std::string word;
    if (!(m_in >> word))
    {
        CheckEnd();
    }
    return word;
}

void CConsole::DiscardLine()
{
    m_in.clear();
    // At most 50 characters are dropped, so the remainder of a longer line is read by the next
    // prompt.
    m_in.ignore(kDiscardLimit, '\n');
}

void CConsole::Clear()
{
    m_out << kClearScreen << std::flush;
}

CConsole::CRawKeys::CRawKeys(CConsole& console) : m_console(console)
{
    // Flushed first so the prompt is visible before the terminal mode changes.
    m_console.m_out << std::flush;
    // Without a terminal, or if its mode cannot be read, m_raw stays false and every GetKey
    // returns -1.
    if (console.m_terminalFd < 0 || tcgetattr(console.m_terminalFd, &m_saved) != 0)
    {
        return;
    }
    struct termios raw = m_saved;
    cfmakeraw(&raw);
    // Output stays as it was: the attempt lines keep their line ends.
    raw.c_oflag = m_saved.c_oflag;
    m_raw = tcsetattr(console.m_terminalFd, TCSANOW, &raw) == 0;
}

CConsole::CRawKeys::~CRawKeys()
{
    // Restores the saved mode only when it was actually changed.
    if (m_raw)
    {
        tcsetattr(m_console.m_terminalFd, TCSANOW, &m_saved);
    }
}

int CConsole::CRawKeys::GetKey()
{
    if (!m_raw)
    {
        return -1;
    }
    const int key = m_console.m_in.get();
    if (key == std::char_traits<char>::eof())
    {
        m_console.CheckEnd();
        return -1;
    }
    return key & 0xFF;
}

} // namespace serialcfg

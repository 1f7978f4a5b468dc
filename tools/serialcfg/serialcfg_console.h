#ifndef KYV_TOOLS_SERIALCFG_CONSOLE_H
#define KYV_TOOLS_SERIALCFG_CONSOLE_H

#include <termios.h>

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

namespace serialcfg {

// Thrown by every read once the console's input has ended: the tool then
// leaves at once, without a save request.
struct SEndOfInput
{
};

// The engineer's console: answers are read with leading white space
// skipped; an entry that is not a number reads as 0 (a number too large
// for its type as the type's largest value) and stays in the input for the
// next read unless the caller discards the line.
class CConsole
{
public:
    // terminalFd: the descriptor whose terminal mode the password entry
    // changes (-1: none, every key then reads as -1).
    CConsole(std::istream& in, std::ostream& out, int terminalFd) : m_in(in), m_out(out), m_terminalFd(terminalFd) {}

    std::ostream& Out() { return m_out; }

    int64_t ReadUnsigned();
    int64_t ReadSigned();
    char ReadChar();
    std::string ReadWord();
    // Resets the error state and drops up to 50 characters through the next
    // line feed.
    void DiscardLine();
    // Clears the screen with the terminal's escape sequence.
    void Clear();

    // The password entry: while it lives the terminal gives each key at once
    // and echoes nothing. Held for the whole entry, so keys typed quickly
    // are never echoed between two reads.
    class CRawKeys
    {
    public:
        explicit CRawKeys(CConsole& console);
        ~CRawKeys();
        CRawKeys(const CRawKeys&) = delete;
        CRawKeys& operator=(const CRawKeys&) = delete;
        // The next key (0 to 255), or -1 when the terminal mode could not be
        // read or set.
        int GetKey();

    private:
        CConsole& m_console;
        bool m_raw = false;
        struct termios m_saved = {};
    };

private:
    // Throws SEndOfInput when the last read hit the end of the input.
    void CheckEnd();
    // A number of type T; not a number: 0 (too large: T's largest), left in
    // the input.
    template <typename T>
    int64_t ReadNumber();

    std::istream& m_in;
    std::ostream& m_out;
    int m_terminalFd;
};

} // namespace serialcfg

#endif

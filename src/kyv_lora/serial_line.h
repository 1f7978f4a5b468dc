#ifndef KYV_KYV_LORA_SERIAL_LINE_H
#define KYV_KYV_LORA_SERIAL_LINE_H

#include <string>

// Line set-up shared by the module links: open, speed, raw 8N1.
class CSerialLine
{
public:
    // Opens the board's port (read-write, non-blocking, no controlling
    // terminal) and sets 115200 8N1 raw, with the links' console lines;
    // openingText is the link's first line. Returns 0, or -1 when the line
    // set-up fails; fd is -1 when the open failed.
    static int Open(const std::string& device, const char* openingText, int& fd, int& baud);

    // Applies every entry of the speed table equal to speed (115200 twice);
    // an unknown speed changes nothing.
    static void SetSpeed(int fd, int speed, int& baud);
    // 0, or -1 with the reason on standard error.
    static int SetParity(int fd, int databits, int stopbits, int parity);

    static constexpr int kLineSpeed = 115200;
    static constexpr unsigned kSetUpPauseMs = 100;
};

#endif

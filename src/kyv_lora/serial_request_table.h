#ifndef KYV_KYV_LORA_SERIAL_REQUEST_TABLE_H
#define KYV_KYV_LORA_SERIAL_REQUEST_TABLE_H

#include "kyv_lora/serial_exchange.h"

#include <cstdint>
#include <functional>
#include <vector>

// The module command table: for each 16-bit command code the method that
// serves it, its request length test, its failure codes and its exchange.
// Both master links use Master(), both slave links Slave().

enum class ELengthTest : uint8_t
{
    None,
    Equal,
    AtMost,
    Broad, // at least 5 bytes (else failure - 2), and request byte 4 + 6 (else failure - 1)
};

struct SSerialRequestRow
{
    uint16_t code = 0;
    const char* method = nullptr;
    // The AoA meaning of 0xFF74 to 0xFF77; null for every other code.
    const char* aoaMethod = nullptr;
    ELengthTest lengthTest = ELengthTest::None;
    int16_t length = 0;
    bool failsAtZero = false; // a result of 0 fails too (register rows)
    int16_t failureCode = 0;
    // The method gets the request without its byte 0 (register codes, 0xFDFD).
    bool withoutFirstByte = false;
    // Served by the link's own firmware download instead of an exchange.
    bool download = false;
    SExchangeSpec setup;
};

using SerialRequestTable = std::vector<SSerialRequestRow>;

// One dispatch: the port, the exchange context the link prepares, the link's
// choice of meaning for 0xFF74 to 0xFF77 and its download.
struct SDispatchCall
{
    SDispatchCall() {}
    // A link's call: its port, its version fields and its module's lines.
    SDispatchCall(int port, uint8_t* moduleVersion, uint8_t* moduleVersionNew, int bootLine, int resetLine)
        : fd(port)
    {
        context.moduleVersion = moduleVersion;
        context.moduleVersionNew = moduleVersionNew;
        context.bootLine = bootLine;
        context.resetLine = resetLine;
    }

    int fd = -1;
    SExchangeContext context;
    bool aoa = false;
    std::function<int(int fd, const uint8_t* request, uint8_t* reply)> download;
    // Longest request the link's own copy area takes (0: the table's
    // kMaxRequestLength); a longer one gets the row's bad-length code.
    int maxRequestLength = 0;
    const char* method = nullptr; // out: the method that ran, null when none
    int methodResult = 0;         // out: its own result, before the mapping
};

class CSerialRequestTable
{
public:
    // Largest request the dispatcher takes: its buffer holds all but byte 0.
    static constexpr int kDispatchBufferSize = 512;
    static constexpr int kMaxRequestLength = kDispatchBufferSize + 1;
    static constexpr int kTooShort = -33;
    static constexpr int kUnknownCode = -32;

    static const SerialRequestTable& Master();
    // The slave module's: no 0x9975, a third of most poll counts, no 8-byte
    // version reply or short GPS frames, 5 bytes for 0xFF9C, 14 for 0x67A5,
    // no pause or text for 0x67A2.
    static const SerialRequestTable& Slave();
    static const SSerialRequestRow* Find(const SerialRequestTable& table, uint16_t code);
    static SSerialRequestRow* Find(SerialRequestTable& table, uint16_t code);

    // 0 when the length passes the row's test, else the row's bad-length code.
    static int CheckLength(const SSerialRequestRow& row, int length, const uint8_t* request,
                           int maxLength = kMaxRequestLength);
    // The dispatcher's answer for a method result.
    static int MapResult(const SSerialRequestRow& row, int result);

    // The whole dispatch of one request (length, code, row, method, result).
    static int Dispatch(const SerialRequestTable& table, int length, const uint8_t* request, uint8_t* reply,
                        SDispatchCall& call);
};

#endif

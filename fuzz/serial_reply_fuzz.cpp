// Arbitrary reply bytes through the reply checks of every row of both module
// command tables (master and slave): never a read or copy past the reply buffer, and an accepted
// reply is always a prefix of what arrived.
#include "kyv_lora/serial_exchange.h"
#include "kyv_lora/serial_request_table.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
    {
        return 0;
    }
    // Byte 0 picks the row, byte 1 the piece size, byte 2 the module version.
    const auto& master = CSerialRequestTable::Master();
    const auto& slave = CSerialRequestTable::Slave();
    const size_t index = data[0] % (master.size() + slave.size());
    const SSerialRequestRow& row = index < master.size() ? master[index] : slave[index - master.size()];
    const size_t piece = 1 + data[1] % 64;
    uint8_t version[3] = {static_cast<uint8_t>(data[2] & 0xF0), static_cast<uint8_t>(data[2] & 1 ? 0x53 : 0x01),
                          static_cast<uint8_t>(data[2] & 0x0F)};
    uint8_t versionNew[6] = {};
    SExchangeContext context;
    context.moduleVersion = version;
    context.moduleVersionNew = versionNew;
    context.apSendProtocolVersion = data[2];
    data += 3;
    size -= 3;

    CReplyAssembler assembler(row.setup, context);
    size_t offset = 0;
    while (offset < size && assembler.State() == CReplyAssembler::NeedMore && assembler.Room() > 0)
    {
        const size_t count = piece < size - offset ? piece : size - offset;
        assembler.Feed(data + offset, static_cast<int>(count));
        offset += count;
    }
    if (assembler.Received() > kSerialReplyBufferSize)
    {
        __builtin_trap();
    }
    if (assembler.State() == CReplyAssembler::Done)
    {
        const int length = assembler.Length();
        if (length <= 0 || length > assembler.Received() ||
            std::memcmp(assembler.Reply(), data, static_cast<size_t>(length)) != 0)
        {
            __builtin_trap();
        }
    }
    return 0;
}

// Reply checks of the module command table, fed as byte pieces without a port.
#include "kyv_lora/serial_exchange.h"
#include "kyv_lora/serial_request_table.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
// Assemble returns this when every piece has been fed and the assembler still answered NeedMore.
constexpr int kIncomplete = 0; // still waiting when the pieces run out

// Appends the 8-bit sum of all bytes, wrapping modulo 256. For example, {1, 2, 3} becomes {1, 2,
// 3, 6}, and {0xF0, 0x20} gets 0x10 because 0x110 wraps.
Bytes WithSum(Bytes bytes)
{
    uint8_t sum = 0;
    for (uint8_t b : bytes)
    {
        sum = static_cast<uint8_t>(sum + b);
    }
    bytes.push_back(sum);
    return bytes;
}

// Pads the head with 0x11 up to total bytes. Filled({0x89, 0x53}, 8) keeps the two header bytes
// and adds six 0x11 bytes. A head longer than total is cut back to total.
Bytes Filled(Bytes head, size_t total)
{
    head.resize(total, 0x11);
    return head;
}

// One reply scenario. Each piece is fed as a separate read, in order. The version and
// apSendProtocolVersion fields reach the assembler through the context, for rows whose accepted
// size depends on them.
struct SReplyCase
{
    const char* what;
    uint16_t code;
    std::vector<Bytes> pieces;
    int expected; // L, -1 rejected, kIncomplete
    Bytes version = {0, 0, 0};
    int apSendProtocolVersion = 0;
};

// Finds the code's row in the master table and drives a CReplyAssembler with that row's setup. The
// first Done returns the assembled length. Pieces after Done or Rejected are never fed. The -100
// result for an unknown code cannot match any expected value in the cases.
int Assemble(const SReplyCase& c, SExchangeContext& context, Bytes* accepted = nullptr)
{
    const SSerialRequestRow* row = CSerialRequestTable::Find(CSerialRequestTable::Master(), c.code);
    EXPECT_NE(row, nullptr) << c.what;
    if (row == nullptr)
    {
        return -100;
    }
    CReplyAssembler assembler(row->setup, context);
    for (const Bytes& piece : c.pieces)
    {
        switch (assembler.Feed(piece.data(), static_cast<int>(piece.size())))
        {
        case CReplyAssembler::Done:
            if (accepted != nullptr)
            {
                // Copies what the assembler kept, Length bytes from Reply(), not the pieces as
                // fed. So surplus input never shows up in accepted.
                accepted->assign(assembler.Reply(), assembler.Reply() + assembler.Length());
            }
            return assembler.Length();
        case CReplyAssembler::Rejected:
            return -1;
        case CReplyAssembler::NeedMore:
            break;
        }
    }
    return kIncomplete;
}

TEST(SerialReply, TableRowsCheckRepliesAsTheModuleSendsThem)
{
    // The header plus fourteen 0x11 bytes makes 18, and the sum makes 19, which is the length the
    // scan case expects. badScan flips only the low bit of that sum.
    const Bytes scan = WithSum(Filled({0x85, 0x06, 0x19, 0x02}, 18));
    Bytes badScan = scan;
    badScan.back() ^= 1;
    // Eight bytes plus their sum 0x24 gives the 9-byte node reply. The case with one extra zero
    // byte expects kIncomplete rather than 9.
    const Bytes node = WithSum({1, 2, 3, 4, 5, 6, 7, 8});
    Bytes nodeAndMore = node;
    nodeAndMore.push_back(0x00);
    // Fed whole, this is accepted as 9 bytes. The same bytes split as 3 and 6 are rejected, as the
    // cases below show.
    const Bytes version9{0x89, 0x53, 0x41, 0x15, 0x53, 0x05, 0x01, 0x00, 0x77};

    // The expected sums can be traced by hand: 0x01 + 0x2C = 0x2D is accepted, and 0x2E is not.
    // 0xF0 + 0x20 wraps to 0x10. The three-byte read sums 1 + 2 + 3 = 6 and gives 4.
    const std::vector<SReplyCase> cases = {
        {"one-byte register read", 0xFF47, {{0x07, 0x07}}, 2},
        {"one-byte register read, second byte differs", 0xFF47, {{0x07, 0x08}}, -1},
        {"one-byte register read split", 0xFF47, {{0x07}, {0x07}}, 2},
        {"55 55 write acknowledged", 0xFF46, {{0x55, 0x55}}, 2},
        {"55 55 write answered 55 54", 0xFF46, {{0x55, 0x54}}, -1},
        {"b b write answered 55 55", 0xFF68, {{0x55, 0x55}}, 2},
        {"b b write answered 07 07", 0xFF68, {{0x07, 0x07}}, 2},
        {"n + sum read", 0xFF57, {{0x01, 0x2C, 0x2D}}, 3},
        {"n + sum read, sum wraps", 0xFF57, {{0xF0, 0x20, 0x10}}, 3},
        {"n + sum read, bad sum", 0xFF57, {{0x01, 0x2C, 0x2E}}, -1},
        {"n + sum read split", 0xFF57, {{0x01}, {0x2C, 0x2D}}, 3},
        {"AoA interval read uses the same test", 0xFF75, {{0x01, 0x2C, 0x2E}}, -1},
        {"three-byte n + sum read", 0xFF9F, {WithSum({1, 2, 3})}, 4},
        {"node parameters", 0xFF61, {node}, 9},
        {"node parameters with a tenth byte", 0xFF61, {nodeAndMore}, kIncomplete},
        {"node parameters, bad sum", 0xFF61, {{1, 2, 3, 4, 5, 6, 7, 8, 0}}, -1},
        {"wearable parameters are not tested", 0xFF7D, {{9, 9, 9, 9, 9, 0}}, 6},
        {"support functions, sum dropped", 0xFF87, {WithSum({1, 2, 3, 4})}, 4},
        {"support functions, bad sum", 0xFF87, {{1, 2, 3, 4, 0}}, -1},
        {"support functions, too few bytes", 0xFF87, {{1, 2, 3}}, kIncomplete},
        {"save answered 55 00", 0xFFFF, {{0x55, 0x00}}, 2},
        {"save answered 00 55", 0xFFFF, {{0x00, 0x55}}, -1},
        {"scan with two entries", 0x5554, {scan}, 19},
        {"scan with a bad sum", 0x5554, {badScan}, -1},
        {"first byte wrong: rejected at the first test", 0x6664, {{0x89, 0x64}}, -1},
        {"header split over two reads", 0x6664, {{0x88}, {0x64, 0x00, 0x01}}, 4},
        {"reply with surplus bytes gives L", 0x6664, {{0x88, 0x64, 0x00, 0x01, 0xAA, 0xBB}}, 4},
        {"empty tag report", 0x6643, {{0x88, 0x50, 0x00, 0x02, 0xDA}}, 5},
        {"tag report type 0", 0x6643, {Filled({0x88, 0x50, 0x00, 0x00}, 25)}, 25},
        {"tag report of unknown type", 0x6643, {{0x88, 0x50, 0x00, 0x04, 0x00}}, -1},
        {"detail tag report type 1", 0x6653, {Filled({0x88, 0x50, 0x01, 0x01}, 57)}, 57},
        {"base-station tag report type 1", 0x6663, {Filled({0x88, 0x50, 0x00, 0x01}, 60)}, 60},
        {"gate report, scan mode 1", 0x6660, {Filled({0x88, 0x60, 0x01, 0x05, 0x00, 0x01, 0x02, 0x00}, 44)}, 44},
        {"gate report, scan mode 0", 0x6660, {Filled({0x88, 0x60, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00}, 8)}, 8},
        {"gate report, scan mode 6", 0x6660, {Filled({0x88, 0x60, 0x06}, 44)}, -1},
        {"Qel report waiting", 0x6743, {Filled({0x89, 0x50, 0x01}, 40)}, 40},
        {"no Qel report", 0x6743, {{0x89, 0x50, 0x00, 0xD9}}, 4},
        {"new-form tag report", 0x6675, {Filled({0x88, 0x70, 0x00, 0x01, 0x03}, 8)}, 8},
        {"new-form tag report, length wraps to 0", 0x6675, {Filled({0x88, 0x70, 0x00, 0x01, 0xFB}, 8)}, -1},
        {"wearable report", 0x9001, {Filled({0x91, 0x01, 0x07}, 7)}, 7},
        {"wearable report shorter than its test", 0x9001, {Filled({0x91, 0x01, 0x03}, 7)}, -1},
        {"UWB report waits for its length byte", 0x9975, {{0xAA, 0x70, 0x00, 0x08}, {1, 2, 3}, {4}}, 8},
        {"UWB report with a wrong header", 0x9975, {{0xAB, 0x70, 0x00, 0x04}}, -1},
        {"version, 9 bytes at once", 0x6746, {version9}, 9},
        {"version, 9 bytes as 3 and 6", 0x6746, {{0x89, 0x53, 0x41}, {0x15, 0x53, 0x05, 0x01, 0x00, 0x77}}, -1},
        {"version, UWB 8 bytes", 0x6746, {Filled({0x89, 0x53}, 8)}, 8},
        {"version, 7 bytes", 0x6746, {Filled({0x89, 0x53}, 7)}, -1},
        {"version, first read 1 byte", 0x6746, {{0x89}, {0x53, 0x41, 0x53, 0x05, 0x00}}, 6},
        {"central request split after the header", 0x555B, {{0x75, 0x09}, {0x00}}, -1},
        {"central request whole", 0x555B, {{0x75, 0x09, 0x00}}, 3},
        {"change-id request split", 0x5557, {{0x86, 0x03}, {0x00}}, 3},
        {"MAC command takes all that is in at the test", 0x67A2, {{0x89, 0xA2, 0x01, 0x02, 0x03}}, 5},
        {"version with date: no header, all received", 0x6733, {Filled({}, 13)}, 13},
        {"GPS tag report, version 41 53 01, type 1", 0x6665, {Filled({0x88, 0x50, 0x00, 0x01}, 72)}, 72, {0x41, 0x53, 0x01}},
        {"GPS tag report, version 41 53 00, type 0", 0x6665, {Filled({0x88, 0x50, 0x00, 0x00}, 66)}, 66, {0x41, 0x53, 0x00}},
        {"GPS tag report, version 41 53 02, type 3", 0x6665, {Filled({0x88, 0x50, 0x00, 0x03}, 93)}, 93, {0x41, 0x53, 0x02}},
        {"GPS tag report, unknown type", 0x6665, {Filled({0x88, 0x50, 0x00, 0x05}, 93)}, -1, {0x41, 0x53, 0x02}},
        {"GPS tag report, A-series module", 0x6665, {Filled({0x88, 0x50, 0x00, 0x01}, 9)}, 5, {0xA1, 0x01, 0x00}},
        {"GPS tag report, version no rule knows", 0x6665, {Filled({0x88, 0x50, 0x00, 0x01}, 72)}, -1, {0x00, 0x00, 0x00}},
        {"status, old module and protocol", 0x666D, {Filled({0x88, 0x6D, 0x1E}, 30)}, 26, {0x41, 0x53, 0x04}, 18},
        {"status, sized by byte 2", 0x666D, {Filled({0x88, 0x6D, 0x1E}, 30)}, 30, {0x41, 0x53, 0x04}, 19},
        {"status, size byte 0", 0x666D, {Filled({0x88, 0x6D, 0x00}, 30)}, -1, {0x41, 0x53, 0x05}, 0},
    };
    for (const SReplyCase& c : cases)
    {
        // A local copy gives the context writable version storage, since version replies store
        // into it. It also gives each case fresh storage, and versionNew starts as six zero bytes.
        Bytes version = c.version;
        uint8_t versionNew[6] = {};
        SExchangeContext context;
        context.moduleVersion = version.data();
        context.moduleVersionNew = versionNew;
        context.apSendProtocolVersion = c.apSendProtocolVersion;
        EXPECT_EQ(Assemble(c, context), c.expected) << c.what;
    }
}

TEST(SerialReply, VersionRepliesStoreTheModuleVersionAtTheTest)
{
    // The 0xEE fill shows which bytes a reply overwrote.
    uint8_t version[3] = {0xEE, 0xEE, 0xEE};
    uint8_t versionNew[6] = {};
    SExchangeContext context;
    context.moduleVersion = version;
    context.moduleVersionNew = versionNew;

    // Traced from the expectations, bytes 2 to 7 of the 9-byte reply fill versionNew. The short
    // version then takes reply bytes 2, 4 and 5, giving A1 53 05.
    SReplyCase nine{"9", 0x6746, {{0x89, 0x53, 0xA1, 0x15, 0x53, 0x05, 0x01, 0x02, 0x00}}, 9};
    ASSERT_EQ(Assemble(nine, context), 9);
    EXPECT_EQ(Bytes(versionNew, versionNew + 6), (Bytes{0xA1, 0x15, 0x53, 0x05, 0x01, 0x02}));
    EXPECT_EQ(Bytes(version, version + 3), (Bytes{0xA1, 0x53, 0x05}));

    // A 6-byte reply stores its bytes 2 to 4 (42 53 03) in the short version. The previous long
    // form survives.
    SReplyCase six{"6", 0x6746, {{0x89, 0x53, 0x42, 0x53, 0x03, 0x00}}, 6};
    ASSERT_EQ(Assemble(six, context), 6);
    EXPECT_EQ(Bytes(version, version + 3), (Bytes{0x42, 0x53, 0x03}));
    EXPECT_EQ(versionNew[0], 0xA1); // the long form is left alone

    // The 8-byte form is accepted, and the rejected split reply is too. Neither changes the short
    // version stored by the 6-byte reply.
    SReplyCase eight{"8", 0x6746, {Filled({0x89, 0x53}, 8)}, 8};
    SReplyCase split{"split", 0x6746, {{0x89, 0x53, 0x07}, {0x08, 0x09, 0x00}}, -1};
    ASSERT_EQ(Assemble(eight, context), 8);
    ASSERT_EQ(Assemble(split, context), -1);
    EXPECT_EQ(Bytes(version, version + 3), (Bytes{0x42, 0x53, 0x03}));
}

TEST(SerialReply, NothingBeyondTheReplyBufferIsTaken)
{
    SExchangeContext context;
    Bytes accepted;
    // "Everything received" can never exceed the exchange's own buffer.
    SReplyCase flood{"flood", 0x6733, {Bytes(700, 0x41)}, kSerialReplyBufferSize};
    EXPECT_EQ(Assemble(flood, context, &accepted), kSerialReplyBufferSize);
    EXPECT_EQ(accepted.size(), static_cast<size_t>(kSerialReplyBufferSize));

    // Byte 2 (0xFF) gives the wearable report's length. The assembler stops at 255 bytes of the
    // first 300-byte piece, and the second piece is never fed.
    Bytes wide = Filled({0x91, 0x01, 0xFF}, 300);
    SReplyCase wearable{"wide wearable", 0x9001, {wide, wide}, 0xFF};
    EXPECT_EQ(Assemble(wearable, context, &accepted), 0xFF);
    EXPECT_EQ(accepted, Bytes(wide.begin(), wide.begin() + 0xFF));
}

// A descriptor of -1 must fail at once. /dev/null returns end of file on every read, and that must
// be counted against the row's polls.
TEST(SerialExchange, ClosedPortFailsAtOnceAndEndOfFileCountsAsPolls)
{
    const SSerialRequestRow* row = CSerialRequestTable::Find(CSerialRequestTable::Master(), 0x6664);
    ASSERT_NE(row, nullptr);
    const uint8_t request[] = {0x66, 0x64, 0xCA};
    uint8_t reply[kSerialReplyBufferSize];
    SExchangeContext context;
    context.request = request;
    // The request is the 0x6664 command followed by one more byte (CA), three bytes in all.
    context.requestLength = 3;
    EXPECT_EQ(CSerialExchange::Run(-1, row->setup, context, reply), -1);

    // /dev/null answers every read with end of file: the exchange must still
    // end after its polls rather than loop.
    const int fd = open("/dev/null", O_RDWR);
    ASSERT_GE(fd, 0);
    // A copy keeps the shared master table row unchanged. A 100 µs poll keeps the exhausted polls
    // short.
    SExchangeSpec setup = row->setup;
    setup.pollUs = 100;
    EXPECT_EQ(CSerialExchange::Run(fd, setup, context, reply), -1);
    close(fd);
}

TEST(SerialExchange, WriteCountsAreBoundedAndTakenFromTheRequest)
{
    const auto& table = CSerialRequestTable::Master();
    const uint8_t broad[] = {0x55, 0x5A, 0, 0, 0xFF, 0};
    // For 0x555A the count is request byte 4 plus 6: 0xFF + 6 = 261. For 0x67A1, byte 2 (9) is the
    // whole count.
    EXPECT_EQ(CSerialExchange::WriteCount(CSerialRequestTable::Find(table, 0x555A)->setup, broad, 6), 0xFF + 6);
    const uint8_t downlink[] = {0x67, 0xA1, 0x09};
    EXPECT_EQ(CSerialExchange::WriteCount(CSerialRequestTable::Find(table, 0x67A1)->setup, downlink, 3), 9);
    // A request too short to hold its count byte writes none of it.
    EXPECT_EQ(CSerialExchange::WriteCount(CSerialRequestTable::Find(table, 0x67A1)->setup, downlink, 2), 0);
    // Row 0xFF60 has a fixed count of 11 that needs no request bytes, so a null request of length
    // 0 still gives 11.
    EXPECT_EQ(CSerialExchange::WriteCount(CSerialRequestTable::Find(table, 0xFF60)->setup, nullptr, 0), 11);
}

} // namespace

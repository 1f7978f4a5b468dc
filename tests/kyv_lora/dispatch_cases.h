/*
 * Walks each row of the expected command table through a link's dispatcher and the simulated
 * module, checking table lookup, length tests, failure codes and the bytes that reach the wire.
 * BuildRequest makes a well-formed request for a row, and WireOf supplies a link's differences
 * from the master links: its table, the codes it lacks and changed written counts. The typed test
 * makes three passes over kRows: table membership and result mapping, then bad lengths that must
 * not reach the module, then good requests with normal, faulted and 07 07 replies. The bad-length
 * pass must come before any good request, because its closing WaitForRequests check expects the
 * module to have received nothing. A second suite checks that master links pick one of two method
 * names for 0xFF74 to 0xFF77 from the version they read and the stored versions.
 */
#ifndef KYV_TESTS_KYV_LORA_DISPATCH_CASES_H
#define KYV_TESTS_KYV_LORA_DISPATCH_CASES_H

// Dispatcher cases shared by every module link, row by row against the
// simulated module: one typed suite, instantiated by one test file of each
// test program for the links it covers. Include it from one file only.
#include "kyv_lora/serial_request_table.h"
#include "module_link_fixture.h"
#include "support/store_source.h"

#include <map>
#include <set>

namespace kyvtest {

using kyvsim::SModuleState;
using kyvsim::SReplyFault;

// Selects which wrong lengths the length pass sends: kAny rows get only an over-maximum request,
// kAtMost rows also length + 1, kEqual rows also length - 1, and kBroad rows a 4-byte request and
// a 7-byte request whose byte 4 is 2.
enum ELength
{
    kAny,    // no length test
    kEqual,  // exactly `length`
    kAtMost, // `length` or fewer
    // With byte 4 = 2 a 7-byte request fails because 2 + 6 = 8, not 7; BuildRequest at length 8
    // writes 8 - 6 = 2 there, so the good request passes.
    kBroad,  // byte 4 + 6, at least 5
};

// One expected dispatcher entry: the code's route, its length test and the codes that come back on
// each kind of failure.
struct SRow
{
    // Two-byte request head, high byte first, as BuildRequest writes it.
    uint16_t code;
    // Name the link's LastMethod must report after a good request with this code.
    const char* method;
    ELength test;
    int length; // a good request length
    // Returned when the reply fails its test; a bad length gives failure - 1, and a kBroad request
    // shorter than 5 gives failure - 2.
    int failure;
    // Whether MapResult turns a method result of 0 into failure instead of passing 0 through.
    bool failsAtZero;
    // Compared with the good request after a leading 0xFF is dropped, then truncated or
    // zero-padded to this count; 0 marks the firmware download, which writes nothing.
    int written; // request bytes the module receives (the 0xFF left off)
};

// Dispatch rows of the master links' command table, as their callers rely on them.
inline const SRow kRows[] = {
    {0x5553, "FlashScanRequest", kAny, 2, -15, false, 2},
    {0x5554, "ScanRequest", kAny, 2, -1, false, 2},
    {0x5555, "ScanRequest", kAny, 2, -2, false, 2},
    {0x5556, "DetailRequest", kEqual, 3, -3, false, 3},
    {0x5557, "ChangeIdRequest", kEqual, 38, -5, false, 38},
    {0x5559, "AbnormalRequest", kAny, 2, -7, false, 2},
    {0x555A, "BroadRequest", kBroad, 8, -8, false, 8},
    {0x555B, "CentralRequest", kAny, 2, -11, false, 2},
    {0x555C, "ChangePasscodeRequest", kEqual, 21, -12, false, 21},
    {0x6643, "GetZIBInfoRequest", kEqual, 3, -16, false, 3},
    {0x6653, "GetZIBInfoDetailRequest", kEqual, 3, -28, false, 3},
    {0x6654, "GetUuidInfo", kEqual, 4, -26, false, 4},
    {0x6655, "ReleaseAlarmRequest", kEqual, 8, -34, false, 8},
    {0x6656, "GetInstructionListRequest", kEqual, 3, -40, false, 3},
    {0x6660, "GetlowTriggerInfoRequest", kEqual, 4, -82, false, 4},
    {0x6661, "GetGatewayAbnormalInfoRequest", kEqual, 3, -88, false, 3},
    {0x6662, "SetScanModleRequest", kEqual, 4, -84, false, 4},
    {0x6663, "GetZIBInfoDetailBaseStationRequest", kEqual, 3, -30, false, 3},
    {0x6664, "GetScanModleRequest", kEqual, 3, -86, false, 3},
    {0x6665, "GetZIBGPSInfoDetailBaseStationRequest", kEqual, 3, -90, false, 3},
    {0x6666, "GetBeaconWhitelistRequest", kEqual, 4, -92, false, 4},
    {0x666A, "GetAlarmLedControl", kEqual, 3, -116, false, 3},
    {0x666B, "SetAlarmLedControl", kEqual, 4, -118, false, 4},
    {0x666C, "UnifiedDownloadCommandV53", kEqual, 13, -114, false, 13},
    {0x666D, "GetKYVStatusInfoRequest", kEqual, 3, -122, false, 3},
    {0x6675, "GetZIBInfoDetailBaseStationNewRequest", kEqual, 3, -124, false, 3},
    {0x66A5, "CancelReleaseAlarmRequest", kEqual, 8, -38, false, 8},
    {0x66F5, "GetZIBInfoDetailBaseStationNewRequest", kEqual, 3, -124, false, 3},
    {0x6733, "GetKYVVersionWithDate", kEqual, 3, -126, false, 3},
    {0x6743, "GetBeaconInfoRequest", kEqual, 3, -18, false, 3},
    {0x6744, "SetGatewayNumberRequest", kEqual, 4, -20, false, 4},
    {0x6745, "GetGatewayNumberRequest", kEqual, 3, -22, false, 3},
    {0x6746, "GetVersionRequest", kEqual, 3, -24, false, 3},
    {0x6747, "ActivateServesModleRequest", kEqual, 4, -36, false, 4},
    {0x6748, "CancleServesModleRequest", kEqual, 4, -82, false, 4},
    {0x67A0, "SetDeviceRole", kEqual, 10, -82, false, 10},
    {0x67A1, "ThroughDownlinkDatas", kAtMost, 80, -82, false, 80},
    {0x67A2, "ThroughDownlinMac", kAtMost, 80, -82, false, 80},
    {0x67A3, "SetServersTimeStamp", kAtMost, 9, -82, false, 9},
    {0x67A4, "ThroughGetMasterSyncTimeStamp", kAtMost, 3, -82, false, 3},
    {0x67A5, "ThroughSetSlaveSyncTimeStamp", kAtMost, 14, -82, false, 13},
    {0x9001, "GetMW4_KYV_BInfoDetailBaseStationRequest", kEqual, 3, -124, false, 3},
    {0x9975, "GetUWBInfoDetailRequest", kEqual, 3, -40, false, 3},
    {0xFF46, "SerialWriteGatewayNumber", kEqual, 4, -44, false, 3},
    {0xFF47, "SerialReadGatewayNumber", kEqual, 3, -46, false, 2},
    {0xFF4C, "SerialWriteSF", kEqual, 4, -48, true, 3},
    {0xFF4D, "SerialReadSF", kEqual, 3, -50, true, 2},
    {0xFF4E, "SerialWriteFrequency", kEqual, 4, -52, true, 3},
    {0xFF4F, "SerialReadFrequency", kEqual, 3, -54, true, 2},
    {0xFF52, "SerialWriteFV_H", kEqual, 4, -56, true, 3},
    {0xFF53, "SerialReadFV_H", kEqual, 3, -58, true, 2},
    {0xFF56, "SerialWriteDirectedFrequency", kEqual, 5, -98, true, 4},
    {0xFF57, "SerialReadDirectedFrequency", kEqual, 3, -100, true, 2},
    {0xFF58, "SerialWriteCommunicationMode", kEqual, 4, -60, true, 3},
    {0xFF59, "SerialReadCommunicationMode", kEqual, 3, -62, true, 2},
    {0xFF5C, "SerialWriteCellNumberHigh", kEqual, 4, -64, true, 3},
    {0xFF5D, "SerialReadCellNumberHigh", kEqual, 3, -66, true, 2},
    {0xFF5E, "SerialWriteCellNumberLow", kEqual, 4, -68, true, 3},
    {0xFF5F, "SerialReadCellNumberLow", kEqual, 3, -70, true, 2},
    {0xFF60, "SerialWriteClassNodeParameters", kEqual, 12, -72, true, 11},
    {0xFF61, "SerialReadFClassNodeParameters", kEqual, 4, -74, true, 3},
    {0xFF62, "SerialWriteCH2Frequency", kEqual, 4, -76, true, 3},
    {0xFF63, "SerialReadCH2Frequency", kEqual, 3, -78, true, 2},
    {0xFF64, "SerialWriteBeaconWhitelistRequest", kEqual, 27, -94, true, 26},
    {0xFF68, "SerialWriteGpsOnOffFlag", kEqual, 4, -102, true, 3},
    {0xFF69, "SerialReadGpsOnOffFlag", kEqual, 3, -104, true, 2},
    {0xFF74, "SerialWriteGpsActiveInterval", kEqual, 5, -106, true, 4},
    {0xFF75, "SerialReadGpsActiveInterval", kEqual, 3, -108, true, 2},
    {0xFF76, "SerialWriteGpsSleepInterval", kEqual, 5, -110, true, 4},
    {0xFF77, "SerialReadGpsSleepInterval", kEqual, 3, -112, true, 2},
    {0xFF78, "SerialWriteBaseStationStatus", kEqual, 4, -114, true, 3},
    {0xFF79, "SerialReadBaseStationStatus", kEqual, 3, -116, true, 2},
    {0xFF7A, "SerialWriteSelfCheckInterval", kEqual, 5, -118, true, 4},
    {0xFF7B, "SerialReadSelfCheckInterval", kEqual, 3, -120, true, 2},
    {0xFF7C, "SerialWriteMW4ClassNodeParameters", kEqual, 9, -126, true, 8},
    {0xFF7D, "SerialReadMW4ClassNodeParameters", kEqual, 4, -128, true, 3},
    {0xFF84, "SerialWriteTxPowerLevel", kEqual, 4, -118, true, 3},
    {0xFF85, "SerialReadTxPowerLevel", kEqual, 3, -120, true, 2},
    {0xFF86, "SerialWriteDeviceSupportFunction", kEqual, 7, -118, true, 6},
    {0xFF87, "SerialReadDeviceSupportFunction", kEqual, 3, -120, true, 2},
    {0xFF88, "SerialWriteGatewayNumberHigh", kEqual, 4, -44, false, 3},
    {0xFF89, "SerialReadGatewayNumberHigh", kEqual, 3, -46, false, 2},
    {0xFF8A, "SerialWriteBeaconInterval", kEqual, 4, -128, true, 3},
    {0xFF8B, "SerialReadBeaconInterval", kEqual, 3, -128, true, 2},
    {0xFF8C, "SerialWriteBeaconFreq", kEqual, 4, -128, true, 3},
    {0xFF8D, "SerialReadBeaconFreq", kEqual, 3, -128, true, 2},
    {0xFF8E, "SerialWriteBeaconTimeOffset", kEqual, 5, -128, true, 4},
    {0xFF8F, "SerialReadBeaconTimeOffset", kEqual, 3, -128, true, 2},
    {0xFF90, "SerialWritePingSlot", kEqual, 4, -128, true, 3},
    {0xFF91, "SerialReadPingSlot", kEqual, 3, -128, true, 2},
    {0xFF92, "SerialWriteKyvPowerMode", kEqual, 4, -128, true, 3},
    {0xFF93, "SerialReadKyvPowerMode", kEqual, 3, -128, true, 2},
    {0xFF94, "SerialWriteAdaptivePowerMode", kEqual, 4, -128, true, 3},
    {0xFF95, "SerialReadAdaptivePowerMode", kEqual, 3, -128, true, 2},
    {0xFF96, "SerialWriteKyvLoraRxDelay", kEqual, 4, -128, true, 3},
    {0xFF97, "SerialReadKyvLoraRxDelay", kEqual, 3, -128, true, 2},
    {0xFF98, "SerialWriteKyvLoraUUIDVersion", kEqual, 4, -128, true, 3},
    {0xFF99, "SerialReadKyvLoraUUIDVersion", kEqual, 3, -128, true, 2},
    {0xFF9C, "SerialWriteLCNetWorkMode", kEqual, 4, -130, true, 3},
    {0xFF9D, "SerialReadLCNetWorkMode", kEqual, 3, -132, true, 2},
    {0xFF9E, "SerialWriteMinRptInterval", kEqual, 6, -134, true, 5},
    {0xFF9F, "SerialReadMinRptInterval", kEqual, 3, -136, true, 2},
    {0xFFA0, "SerialWriteDirectBroadcastPwr", kEqual, 4, -138, true, 3},
    {0xFFA1, "SerialReadDirectBroadcastPwr", kEqual, 3, -140, true, 2},
    {0xFFA2, "SerialWriteSLchannelSwitchThreshold", kEqual, 4, -138, true, 3},
    {0xFFA3, "SerialReadSLchannelSwitchThreshold", kEqual, 3, -140, true, 2},
    {0xFFFF, "SerialSave", kEqual, 3, -80, true, 2},
    {0xFDFD, "SerialBootloaderV53", kEqual, 3, -120, true, 0},
};

// Register writes whose reply must be 55 55; the others take any "b b".
inline const std::set<uint16_t> kAckWrites = {0xFF46, 0xFF4C, 0xFF4E, 0xFF52, 0xFF58, 0xFF5C,
                                       0xFF5E, 0xFF60, 0xFF62, 0xFF64, 0xFF7C, 0xFF88};

// A well-formed request of the given length for the row.
inline Bytes BuildRequest(const SRow& row, int length)
{
    // The head is the code's high byte then its low byte; a length of 2 or less just cuts it, so 1
    // keeps only the high byte and 0 gives an empty request.
    Bytes request{static_cast<uint8_t>(row.code >> 8), static_cast<uint8_t>(row.code & 0xFF)};
    if (length <= 2)
    {
        request.resize(static_cast<size_t>(length));
        return request;
    }
    // Fills the body with 0x07 up to length - 1 bytes, so the appended sum makes the request
    // exactly `length` long.
    request.resize(static_cast<size_t>(length - 1), 0x07);
    // Writes only inside the body, so a short request such as length 3 skips field writes instead
    // of growing.
    auto set = [&request](size_t index, int value) {
        if (index < request.size())
        {
            request[index] = static_cast<uint8_t>(value);
        }
    };
    // These two carry their own length in byte 2.
    if (row.code == 0x67A1 || row.code == 0x67A2)
    {
        set(2, length); // the count it writes
    }
    // Makes byte 4 + 6 equal the length so the request passes the kBroad test.
    if (row.code == 0x555A)
    {
        set(4, length - 6);
    }
    if (row.code == 0x6747)
    {
        set(2, 0x04); // radio off: no reset of the module
    }
    if (row.code == 0xFF61 || row.code == 0xFF7D)
    {
        set(2, 0x01); // class B
    }
    // An 8-bit wrapping sum that skips a leading 0xFF: FF 4C 07 sums to 0x4C + 0x07 = 0x53.
    uint8_t sum = 0;
    for (size_t i = request[0] == 0xFF ? 1 : 0; i < request.size(); ++i)
    {
        sum = static_cast<uint8_t>(sum + request[i]);
    }
    request.push_back(sum);
    return request;
}

// Where a link's dispatcher and wire differ from the master links'.
struct SLinkWire
{
    // The request table this link's dispatcher looks codes up in.
    const SerialRequestTable* table;
    // Such codes must not be found in the table, and sending them must return kUnknownCode.
    std::set<uint16_t> absent;       // codes the link does not know: -32
    // Per-link replacements for SRow::written, looked up before the row's own count.
    std::map<uint16_t, int> written; // request bytes the module receives
};

// Master-role links get the master table with no differences; any other role gets the slave table
// without 0x9975, with 0xFF9C written as 5 bytes and 0x67A5 as 14.
template <typename Link>
SLinkWire WireOf()
{
    if (RoleOf<Link>() == kyvsim::EModuleRole::Master)
    {
        return {&CSerialRequestTable::Master(), {}, {}};
    }
    // 0xFF9C adds two zero bytes; the slave's time record is 14 bytes.
    return {&CSerialRequestTable::Slave(), {0x9975}, {{0xFF9C, 5}, {0x67A5, 14}}};
}

// Empty fixture so the pattern can be instantiated per link type; the link, simulator and Send
// come from LinkTest.
template <typename Link>
class LinkDispatcher : public LinkTest<Link>
{
};

TYPED_TEST_SUITE_P(LinkDispatcher);

// A single test keeps the passes in order, since the bad-length pass relies on no earlier good
// request having reached the module.
TYPED_TEST_P(LinkDispatcher, EveryRowRoutesChecksLengthsAndMapsFailures)
{
    const SLinkWire link = WireOf<TypeParam>();
    const SerialRequestTable& table = *link.table;
    std::set<uint16_t> known;
    for (const SRow& row : kRows)
    {
        // Looked up before the absent check so both branches can test the same result.
        const SSerialRequestRow* found = CSerialRequestTable::Find(table, row.code);
        if (link.absent.count(row.code) != 0)
        {
            EXPECT_EQ(found, nullptr) << std::hex << row.code;
            EXPECT_EQ(this->Send(BuildRequest(row, row.length)), CSerialRequestTable::kUnknownCode) << std::hex << row.code;
            continue;
        }
        known.insert(row.code);
        // ASSERT stops the test here, because the MapResult call below dereferences the row.
        ASSERT_NE(found, nullptr) << std::hex << row.code;
        // A method result of 0 fails only for the rows that say so.
        EXPECT_EQ(CSerialRequestTable::MapResult(*found, 0), row.failsAtZero ? row.failure : 0) << std::hex << row.code;
    }
    // Together with the first loop this makes the table and the known rows of kRows agree exactly:
    // no missing and no extra rows.
    for (const SSerialRequestRow& row : table)
    {
        EXPECT_EQ(known.count(row.code), 1u) << "extra row " << std::hex << row.code;
    }

    // Wrong lengths: the row's bad-length code, and nothing reaches the module.
    EXPECT_EQ(this->Send({}), -33);
    EXPECT_EQ(this->Send({0x67}), -33);
    // A complete code that no row has gives -32.
    EXPECT_EQ(this->Send({0x12, 0x34, 0x46}), -32);
    for (const SRow& row : kRows)
    {
        if (known.count(row.code) == 0)
        {
            continue;
        }
        // Every row gets a request one byte over kMaxRequestLength, which must map to failure - 1.
        std::vector<std::pair<int, int>> wrong{{CSerialRequestTable::kMaxRequestLength + 1, row.failure - 1}};
        if (row.test == kEqual || row.test == kAtMost)
        {
            wrong.push_back({row.length + 1, row.failure - 1});
        }
        if (row.test == kEqual)
        {
            wrong.push_back({row.length - 1, row.failure - 1});
        }
        if (row.test == kBroad)
        {
            wrong.push_back({4, row.failure - 2});
            // A full 7-byte request with correct sum whose byte 4 breaks the byte 4 + 6 rule.
            Bytes seven = BuildRequest(row, 7);
            seven[4] = 2;
            EXPECT_EQ(this->Send(seven), row.failure - 1);
        }
        for (const auto& [length, code] : wrong)
        {
            // Builds with at least the two code bytes so the row is still found, then cuts or pads
            // with 0x07 to the exact wrong length; a kEqual row of length 3 gets lengths 2, 4 and
            // the over-maximum size.
            Bytes request = BuildRequest(row, std::max(length, 2));
            request.resize(static_cast<size_t>(length), 0x07);
            EXPECT_EQ(this->Send(request), code) << std::hex << row.code << std::dec << " length " << length;
        }
    }
    // After all bad lengths the module must have received no request within the wait.
    EXPECT_FALSE(this->m_sim->WaitForRequests(1, 50));

    // Good requests: the module gets the bytes the row writes, the caller the reply.
    this->m_sim->WithState([](SModuleState& s) { s.newTagReports.assign(4, Bytes(6, 0x21)); });
    // Four six-byte new-form reports wait in the module before this, so report polls have frames;
    // the version request 67 46 AD must read a 6-byte reply first.
    ASSERT_EQ(this->Send({0x67, 0x46, 0xAD}), 6); // the GPS poll's lengths need the version
    for (const SRow& row : kRows)
    {
        if (known.count(row.code) == 0)
        {
            continue;
        }
        const Bytes request = BuildRequest(row, row.length);
        // Cleared so LastSeen describes only this row's exchange.
        this->m_sim->ClearRequests();
        const int result = this->Send(request);
        EXPECT_STREQ(this->m_link.LastMethod(), row.method) << std::hex << row.code;
        if (row.written == 0)
        {
            // The firmware download, with no image on this board: always 3,
            // the failure frame, and the module's application hears nothing.
            EXPECT_EQ(result, 3);
            EXPECT_EQ(this->Reply(result), (Bytes{0xFD, 0x00, 0xFD}));
            EXPECT_FALSE(this->m_sim->WaitForRequests(1, 30));
            continue;
        }
        const auto written = link.written.find(row.code);
        // Drops a leading 0xFF, then sizes to the written count: FF 9C 07 sum becomes 9C 07 sum,
        // three bytes on a master link and, padded with two zeros, five on a slave link.
        Bytes wire(request.begin() + (request[0] == 0xFF ? 1 : 0), request.end());
        wire.resize(static_cast<size_t>(written != link.written.end() ? written->second : row.written), 0x00);
        ASSERT_TRUE(this->m_sim->WaitForRequests(1, 100)) << std::hex << row.code;
        EXPECT_EQ(this->LastSeen().bytes, wire) << std::hex << row.code;
        // On master links 0x67A5 writes 13 of its 14 bytes, leaving its sum off, so its sum cannot
        // be checked.
        EXPECT_TRUE(this->LastSeen().sumOk || row.code == 0x67A5) << std::hex << row.code;
        const Bytes sent = this->LastSeen().reply;
        // The caller's result is the reply length the module sent, one less for 0xFF87.
        const int expected = static_cast<int>(sent.size()) - (row.code == 0xFF87 ? 1 : 0);
        EXPECT_EQ(result, expected) << std::hex << row.code;
        // max keeps the slice from running backwards when an empty 0xFF87 reply makes expected -1.
        EXPECT_EQ(this->Reply(result), Bytes(sent.begin(), sent.begin() + std::max(expected, 0))) << std::hex << row.code;

        // A reply that fails its test gives the row's failure code.
        SReplyFault fault;
        // For 0x6733 and 0xFF7D the reply is withheld; every other row gets its first reply byte
        // corrupted.
        const bool untested = row.code == 0x6733 || row.code == 0xFF7D;
        fault.withhold = untested;
        fault.corruptIndex = untested ? -1 : 0;
        this->m_sim->SetFault(fault);
        EXPECT_EQ(this->Send(request), row.failure) << std::hex << row.code;
        // Clears the fault so the next exchange is clean.
        this->m_sim->SetFault(SReplyFault(), 0);

        // Register writes answered 07 07: only the "b b" writes take it.
        if ((row.code >> 8) == 0xFF && (row.code & 1) == 0 && row.code != 0xFFFF)
        {
            // Chosen rows are even FFxx codes other than save; e.g. 0xFF4C must fail with -48,
            // while 0xFF90 returns 2.
            this->m_sim->ScriptReply({0x07, 0x07});
            EXPECT_EQ(this->Send(request), kAckWrites.count(row.code) != 0 ? row.failure : 2) << std::hex << row.code;
        }
    }
}

REGISTER_TYPED_TEST_SUITE_P(LinkDispatcher, EveryRowRoutesChecksLengthsAndMapsFailures);

// The master links' meaning of 0xFF74 to 0xFF77: their own version reply, or
// the stored versions.
template <typename Link>
class MasterLinkDispatcher : public LinkTest<Link>
{
};

TYPED_TEST_SUITE_P(MasterLinkDispatcher);

// Each case sets the link's long version and the stored versions, then checks which name each of
// the four requests routes to.
TYPED_TEST_P(MasterLinkDispatcher, RegistersSeventyFourToSeventySevenFollowTheModuleVersion)
{
    struct SCase
    {
        uint8_t linkVersionByte4; // byte 4 of the link's long version
        uint8_t softwareByte3;    // stored new-form software version byte 3
        uint8_t hardwareByte1;    // stored hardware version byte 1
        // True expects the first (AoA) name of each request pair, false the second (GPS) name.
        bool aoa;
    };
    const std::vector<SCase> cases = {
        {0x80, 0x03, 0xA5, true},
        {0x80, 0x03, 0x95, false},
        {0x01, 0x99, 0x99, true},
        {0x00, 0x03, 0xA2, true},
        {0x81, 0x03, 0x42, false},
        {0x00, 0x80, 0xA2, false},
    };
    // Each request pairs with its first-choice and second-choice method names.
    const std::vector<std::pair<Bytes, std::pair<const char*, const char*>>> requests = {
        {Request({0xFF, 0x74, 0x00, 0x3C}), {"SerialWriteAoAInterval", "SerialWriteGpsActiveInterval"}},
        {Request({0xFF, 0x75}), {"SerialReadAoAInterval", "SerialReadGpsActiveInterval"}},
        {Request({0xFF, 0x76, 0x00, 0x15}), {"SerialWriteCommunicationProtocolVersion", "SerialWriteGpsSleepInterval"}},
        {Request({0xFF, 0x77}), {"SerialReadCommunicationProtocolVersion", "SerialReadGpsSleepInterval"}},
    };
    for (const SCase& c : cases)
    {
        this->m_sim->WithState([&](SModuleState& s) {
            // Form 9 makes the module answer with a six-byte version whose byte 4 comes from the
            // case.
            s.versionForm = 9;
            s.version = {0x41, 0x15, 0x53, 0x05, c.linkVersionByte4, 0x00};
        });
        // A result of 9 shows the link read the long form before the routing checks.
        ASSERT_EQ(this->Send({0x67, 0x46, 0xAD}), 9);
        // The reader edits the stored versions the link reads; the case is captured by value, so
        // it outlives this loop pass.
        CSerialStoreSeam::SetReader([c](SStoredModuleVersions& stored) {
            stored.hardware[1] = c.hardwareByte1;
            stored.softwareNew[3] = c.softwareByte3;
        });
        for (const auto& [request, names] : requests)
        {
            // Both meanings share the bytes and the replies.
            EXPECT_GT(this->Send(request), 0);
            EXPECT_STREQ(this->m_link.LastMethod(), c.aoa ? names.first : names.second)
                << std::hex << int(c.linkVersionByte4) << " " << int(c.softwareByte3) << " " << int(c.hardwareByte1);
        }
        // Restores the store source so the next case starts from the normal stored versions.
        kyvtest::PutBackStoreSource();
    }
}

REGISTER_TYPED_TEST_SUITE_P(MasterLinkDispatcher, RegistersSeventyFourToSeventySevenFollowTheModuleVersion);

} // namespace kyvtest

#endif

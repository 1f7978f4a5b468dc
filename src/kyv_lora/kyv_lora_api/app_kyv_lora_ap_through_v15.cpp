/*
 * Handles protocol 15's version reply and its tag-info frames. HandkyvLoraVersionV15 parses the
 * version with the owner's shared parser and keeps a copy under a mutex. For a tag module of this
 * form it then runs the master read-out, and the slave read-out when SlaveServed, through the
 * owner, stores work mode 1 and queries the 4G modem. HandleKyvLoraZibInfoV15 snapshots the kept
 * copy and passes the frame to report_frames::Parse with one of two fixed policies, chosen by the
 * owner's polling thread flag. LogFrame and LogReject are those policies' callbacks for accepted
 * and refused frames.
 */
#include "kyv_lora/kyv_lora_api/app_kyv_lora_ap_through_v15.h"

#include "communication_2640/protocol/report_frames.h"
#include "configurator/parameters_config.h"
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"
#include "kyv_lora/kyv_lora_api/module_exchange_texts.h"
#include "kyv_lora/kyv_lora_api/slave_served.h"
#include "util/console.h"
#include "util/data_convert_util.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

using report_frames::EForm;
using report_frames::EReject;
using report_frames::SFrame;

namespace {

// Bytes 6 to 13 of a cell-information frame are read for its log line.
constexpr int kMinCellFrame = 14;
constexpr int kOldAddressEnd = 11;

// RSSI and SNR bytes are two's complement, so 0xF6 prints as -10.
std::string Signed(unsigned char byte)
{
    return std::to_string(static_cast<signed char>(byte));
}

void Line(const std::string& text)
{
    CConsoleOut::Tagged("DEBUG", kyv_lora_api::kTag, text);
}

// Offsets count from the frame start (b) or back from its end (n). The area dump prints length + 1
// bytes. The channel byte is shown one-based, so a raw 0 logs Channel = 1.
void LogFrame(const SFrame& f)
{
    const unsigned char* b = f.bytes;
    const int n = f.n;
    const std::string who = f.slave ? "Slave" : "Master";
    switch (f.form)
    {
    case EForm::Gps:
        Line(who + " Cell Num:" + CDataConvertUtil::BytesToHexString(b + 6, 2) + "\t" + who +
             " Lora Num:" + CDataConvertUtil::BytesToHexString(b + 8, 1) + "\tZIB Mac:" +
             CDataConvertUtil::BytesToHexString(b + 10, 3) + "\tGPS State:" + std::to_string((b[13] >> 2) & 3));
        break;
    case EForm::V41:
        Line((f.slave ? "Slave UpDataTimeStamp = " : "Master TimeStamp = ") + std::to_string(f.moduleTime) +
             "\tRxDelay*1000 = " + std::to_string(f.delayMs) + "\tApSyncCurrentTimeStamp = " + std::to_string(f.syncTime));
        Line("V15 Push " + who + " 4.1 datas: " + CDataConvertUtil::BytesToHexString(f.area, f.length + 1) +
             "    length = " + std::to_string(f.length) + "    " + who +
             " Mac: " + CDataConvertUtil::BytesToHexString(b + 14, 4) + "\tRssiInst = " + Signed(b[n - 10]) +
             "\tSNR = " + Signed(b[n - 9]) + "\tChannel = " + std::to_string(b[n - 11] + 1));
        if (f.debug)
        {
            std::string text = "Debug Datas: " + CDataConvertUtil::BytesToHexString(b + 56, 16) +
                               "\tCount = " + std::to_string(f.debugCount);
            // Any step other than +1 is flagged: last 7 and new 9 is a gap, and last 7 and new 7
            // is a repeat.
            if (f.debugCount - f.lastDebugCount != 1)
            {
                text += "\tError !!! Lastcount = " + std::to_string(f.lastDebugCount) +
                        "\tNewcount = " + std::to_string(f.debugCount);
            }
            Line(text);
        }
        break;
    case EForm::Old:
        Line(std::string(f.slave ? "V15 Push Slave 4.0 datas: " : "V15 Push Master before 4.0 datas: ") +
             CDataConvertUtil::BytesToHexString(f.area, f.length + 1) + "    length = " + std::to_string(f.length) +
             (n >= kOldAddressEnd ? "    " + who + " Mac: " + CDataConvertUtil::BytesToHexString(b + 7, 4)
                                  : std::string()) +
             "\tRssiInst = " + Signed(b[n - 3]) + "\tSNR = " + Signed(b[n - 2]) +
             "\tChannel = " + std::to_string(b[n - 4] + 1));
        break;
    }
}

void LogReject(EReject why, int n, int a, int b)
{
    switch (why)
    {
    case EReject::Length:
        std::printf("<ERROR>\t<Kyv Lora>\tIn HandleKyvLoraZibInfoV15 length false length = %d\n", n);
        break;
    // A header byte 0x88 becomes -120 through signed char, so %02x prints ffffff88 rather than 88.
    case EReject::Header:
        // The header bytes as the module's signed characters.
        std::printf("<ERROR>\t<Kyv Lora>\tV15 Ap Through header false! len = %d, header1 = %02x, header2 = %02x\n", n,
                    static_cast<unsigned>(static_cast<int>(static_cast<signed char>(a))),
                    static_cast<unsigned>(static_cast<int>(static_cast<signed char>(b))));
        break;
    case EReject::Sum:
        std::printf("<ERROR>\t<Kyv Lora>\tV15 Ap Through checksum  false!checksum_raw = %02x, checksum_c = %02x\n", a, b);
        break;
    case EReject::Bounds:
        std::printf("<ERROR>\t<Kyv Lora>\tV15 Ap Through frame refused! len = %d, length byte = %d, copied = %d\n", n, a,
                    b);
        break;
    }
    std::fflush(stdout);
}

bool Never4x()
{
    return false;
}

// The 4.1 area length loses the module time only when the module appends
// it (version byte 3 set); specified-command frames are acknowledged by the
// poll itself. With link-node polling on, class 3 sub-class 7 frames are
// 4.x; without it every frame is 4.0.
report_frames::SPolicy Policy(bool forms4x)
{
    // The two policies differ only in the third field; minCellFrame is set afterwards by name.
    report_frames::SPolicy policy = {
        "app_kyv_lora_ap_through_v15.cpp", false, forms4x ? nullptr : Never4x, false, false, LogFrame, LogReject,
        nullptr,                           nullptr, nullptr,
    };
    policy.minCellFrame = kMinCellFrame;
    return policy;
}

// Both policies are built once before use and passed by reference, so each parse only chooses
// between them.
const report_frames::SPolicy kPolicy4x = Policy(true);
const report_frames::SPolicy kPolicy40 = Policy(false);

// The newer list adds at+dialmode=0 and asks AT+CICCID in place of AT+ICCID.
const char* const k4GCommandsOld[] = {"ate0\r\n", "AT+CPIN?\r\n", "AT+CSQ\r\n", "AT+ICCID\r\n", "AT+CNSMOD?\r\n"};
const char* const k4GCommandsNew[] = {"ate0\r\n",  "at+dialmode=0\r\n", "AT+CPIN?\r\n",
                                      "AT+CSQ\r\n", "AT+CICCID\r\n",     "AT+CNSMOD?\r\n"};

} // namespace

CAppKyvLoraApThroughV15::CAppKyvLoraApThroughV15(CKyvLoraApi& owner)
    : m_owner(owner), m_packet_protocol(std::make_unique<CPacketProtocolKyvLora>())
{
}

CAppKyvLoraApThroughV15::~CAppKyvLoraApThroughV15() {}

void CAppKyvLoraApThroughV15::VersionNew(unsigned char* out)
{
    std::lock_guard<std::mutex> lock(m_version_mutex);
    std::copy(std::begin(m_version_new), std::end(m_version_new), out);
}

int CAppKyvLoraApThroughV15::HandkyvLoraVersionV15(const unsigned char* reply, int length, unsigned char* version)
{
    CParametersConfig* store = CParametersConfig::GetInstance();
    const int parsed = CKyvLoraApi::AdoptNewFormVersion(*m_packet_protocol, reply, length, version);
    {
        // Kept also when the reply did not parse.
        std::lock_guard<std::mutex> lock(m_version_mutex);
        std::copy(version, version + 6, m_version_new);
    }
    if (parsed != 0)
    {
        return parsed;
    }
    // Stored for every reply that parsed, before the form test below.
    store->SetApSendThroughVersionLow(version + 3);
    // For example, version[0] 0x41, version[2] 0x15 and version[3] 0x02 continue, while version[3]
    // 0x82 stops here with 0.
    if ((version[0] >> 4) != 4 || version[2] != 0x15 || (version[3] & 0x80) != 0)
    {
        return 0;
    }

    std::printf("\n|****************************** Master Device Info Init ********************************|\n");
    std::fflush(stdout);
    // A failed master read returns its result before any slave read, work-mode store or modem
    // query.
    const int ret = m_owner.ReadOut(CKyvLoraApi::EReadOut::Device, 0, version);
    if (ret != 0)
    {
        return ret;
    }
    std::printf("|****************************** Master Device Info Init Success *************************|\n");
    std::fflush(stdout);

    // The role reply has just stored the module's channel count.
    if (kyv_lora_api::SlaveServed())
    {
        std::printf("\n|****************************** Slave Device Info Init **********************************|\n");
        std::fflush(stdout);
        // Whatever the slave read returned, its failure is reported as 171.
        if (m_owner.ReadOut(CKyvLoraApi::EReadOut::Device, 1, version) != 0)
        {
            return kSlaveReadFailed;
        }
        std::printf("|******************************Slave Device Info Init Success**************************|\n\n");
        std::fflush(stdout);
    }
    // Reached only after every needed read-out succeeded.
    m_owner.StoreWorkMode(1);

    // Any value other than 1, such as 0 or -1, is only logged; the handler still returns 0.
    const signed char support4G = store->GetIsSupport4G();
    if (support4G != 1)
    {
        std::printf("<ERROR>\t<Kyv Lora>\tKyv Not Support 4G %d\n", support4G);
        std::fflush(stdout);
        return 0;
    }
    // version[1] is read as signed, so 0x02 and 0x80 both take the old list, and 0x03 takes the
    // new one.
    if (static_cast<signed char>(version[1]) < 3)
    {
        for (const char* command : k4GCommandsOld)
        {
            store->Read4GInfoFromSIM(command, 1);
        }
    }
    else
    {
        for (const char* command : k4GCommandsNew)
        {
            store->Read4GInfoFromSIM(command, 1);
        }
    }
    return 0;
}

int CAppKyvLoraApThroughV15::HandleKyvLoraZibInfoV15(const unsigned char* reply, int length,
                                                     std::vector<CZibInfo>& records, int& pending, unsigned char module)
{
    unsigned char version[6];
    // Parses a copy taken under the mutex, so a version write from the start-up thread cannot
    // change it mid-parse.
    VersionNew(version);
    const report_frames::SPolicy& policy = m_owner.m_using_polling_thread_flag != 0 ? kPolicy4x : kPolicy40;
    // Any nonzero module selects the slave's raw area.
    return report_frames::Parse(policy, reply, length, records, pending, module != 0, version);
}

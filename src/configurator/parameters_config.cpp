/*
 * Keeps the gateway's configuration in one process-wide store. It holds two CParameterKyvLora
 * sets: setters fill the pending set, and each confirm copies one setting into the active set,
 * writes it to uci with an immediate commit and prints an info line. Separate store members hold
 * servers, keys, versions, network policy and MQTT values. Init reads the device MAC and the uci
 * keys into the active set and members, then copies active to pending, so Init should run before
 * any set or confirm. Shared members are read and written under m_dataMutex, while uci commands
 * and console output run after the lock is released.
 */
#include "configurator/parameters_config.h"

#include "configurator/config_protocol.h"
#include "kyv_lora/serial_store_seam.h"
#include "util/aes.h"
#include "util/board.h"
#include "util/console.h"
#include "util/data_convert_util.h"
#include "util/logger.h"
#include "util/socket_tcp.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Atomic so GetInstance can test it without the lock; m_mutex guards only creation, while data
// access uses m_dataMutex.
std::atomic<CParametersConfig*> CParametersConfig::m_instance{nullptr};
CMutex CParametersConfig::m_mutex;

namespace {

// Section that the one-argument uci helpers use, giving keys such as
// system.@system[0].SysHeartBeat.
const char* const kSystemSection = "system.@system[0]";
const char* const kInfoPrefix = "<INFO>\t<Configurator>\t";
// The start-up readers' second console form, as the board's tools expect it.
const char* const kInfoPrefixQ = "<Info>\t<Configurator>\t";
// Interface whose hardware address GetMacDevice reads.
const char* const kEthernetInterface = "eth0.2";
// uci output beyond this is not looked at.
const size_t kUciReadLimit = 1024;

// Built-in defaults of the two settings that replace the daemon's fixed secrets.
const char kDefaultAesKey[] = "Tarn Vole Quip42";
// Copied into m_aes_iv at construction; ReadSystemParas replaces it when the uci value is exactly
// 32 hexadecimal digits.
const char kDefaultAesIv[] = "Plum Orchid Nav8";

// Fills every hardware version byte, and the odd software bytes, until a version is set.
const unsigned char kVersionDefaultByte = 0x99;
// Marks the new version form; 0x15 is 21, the same number kSendProtocolVersionNew returns.
const unsigned char kVersionNewFormByte = 0x15;
const int kSendProtocolVersionNew = 21;
// Bound for socket connection ids: a drawn base is rand() % 0xFFFF, so 0 to 65534.
const uint32_t kIdBaseLimit = 0xFFFF;
// Sleep time used when the uci key is unset and when Get4GSleepTime finds a value of
// kFourGSleepLimit or more.
const int kFourGSleepDefault = 2;
const int kFourGSleepLimit = 600;

// Slot numbers that callers pass to the key, id and descriptor accessors; any other number falls
// to each accessor's default branch.
enum KeySlot : unsigned char
{
    kSlotOuter = 1,
    kSlotInner = 2,
    kSlotDatas = 3,
    kSlotOther = 4,
};

// The low `width` (at most 4) bytes of value, big-endian.
void PackImage(uint32_t value, unsigned char* image, int width)
{
    // Example: value 0x1234, width 2 gives count 2 and copies the last two bytes, 12 34. With a
    // width above 4, only the first four image bytes are written.
    unsigned char bytes[4];
    CDataConvertUtil::Uint32ToBytes4Option(value, bytes);
    const int count = std::min(width, 4);
    std::memcpy(image, bytes + (4 - count), static_cast<size_t>(count));
}

// Reads width bytes as one number and narrows it to int. Example: the 2-byte image 1F 90 gives
// 8080.
int ImageValue(const unsigned char* image, int width)
{
    uint64_t value = 0;
    CDataConvertUtil::BytesToUint64(&value, image, width);
    return static_cast<int>(value);
}

// Text into a fixed text image: at most `width` characters, the rest cleared
// so a shorter text never keeps the tail of an earlier one.
void TextToImage(const std::string& text, unsigned char* image, int width)
{
    std::memset(image, 0, static_cast<size_t>(width));
    std::memcpy(image, text.data(), std::min(text.size(), static_cast<size_t>(width)));
}

// Formats only the low 16 bits. Example: 0x12345 shows as the digits of 0x2345.
std::string Hex16(uint32_t value)
{
    unsigned char bytes[2];
    CDataConvertUtil::Uint16ToBytes2(static_cast<uint16_t>(value & 0xFFFF), bytes);
    return CDataConvertUtil::BytesToHexString(bytes, 2);
}

// Copies only the parts the descriptor names. ConfirmSetting calls it from pending to active, so a
// confirm never touches other settings in the set.
void CopyField(const CParaField& field, const CParameterKyvLora& from, CParameterKyvLora& to)
{
    if (field.value != nullptr)
    {
        to.*field.value = from.*field.value;
    }
    if (field.text != nullptr)
    {
        to.*field.text = from.*field.text;
    }
    if (field.image != nullptr)
    {
        std::memcpy(field.image(to), field.Image(from), static_cast<size_t>(field.width));
    }
}

// A start-up value into a parameter set field: texts as read, numbers by atoi
// with the image taking the low bits.
void ApplyText(const CParaField& field, const std::string& text, CParameterKyvLora& set)
{
    if (field.text != nullptr)
    {
        set.*field.text = text;
        if (field.image != nullptr)
        {
            TextToImage(text, field.image(set), field.width);
        }
        return;
    }
    // atoi gives 0 for non-numeric text, so "abc" stores 0 in both the value and the image.
    const int value = atoi(text.c_str());
    if (field.value != nullptr)
    {
        set.*field.value = value;
    }
    if (field.image != nullptr)
    {
        PackImage(static_cast<uint32_t>(value), field.image(set), field.width);
    }
}

} // namespace

// Log form of a start-up key: the text as read or the member afterwards, with
// the first or the second console prefix.
enum class StartupLog
{
    // Raw prints the uci text, which is empty when unset; Member prints the value after applying,
    // so an unset key shows the value the store already held.
    Raw,
    Member,
    RawQ,
};

// A row targets either the active set, through field, or a store member, through apply and text.
// ReadStartupKeys and StartupSettings both choose the branch by whether field is null.
struct CParametersConfig::StartupKey
{
    const char* key;
    StartupLog log;
    const CParaField* field;                               // active-set target
    int (*apply)(CParametersConfig&, const std::string&); // store-member target; answers the member
    std::string CParametersConfig::*text;                  // a text member's value, for StartupSettings
};

CParametersConfig* CParametersConfig::GetInstance()
{
    // Double-checked: the unlocked test skips the mutex once the store exists, and the locked test
    // stops two threads from both creating one.
    if (m_instance == nullptr)
    {
        CMutexGuard guard(m_mutex);
        if (m_instance == nullptr)
        {
            CParametersConfig* created = new CParametersConfig();
            // The callbacks are installed before m_instance is published, so a thread that sees
            // the instance also sees the lookups pointing at it.
            created->InstallAsSource();
            m_instance = created;
        }
    }
    return m_instance;
}

CParametersConfig::CParametersConfig()
    : m_active_paras(new CParameterKyvLora()),
      m_pending_paras(new CParameterKyvLora()),
      m_config_protocol(new CConfigProtocol())
{
    // Every key slot starts as the built-in default key. ReadSecretSetting later swaps in a
    // configured default only in slots still equal to it.
    std::memcpy(m_aes_key_default.data(), kDefaultAesKey, kAesKeyBytes);
    std::memcpy(m_aes_iv.data(), kDefaultAesIv, kAesKeyBytes);
    m_aes_key_inner = m_aes_key_default;
    m_aes_key_outer = m_aes_key_default;
    m_aes_key_datas = m_aes_key_default;
    m_aes_key_other = m_aes_key_default;
    SetVersionToDefault();
}

CParametersConfig::~CParametersConfig()
{
    // Clears the singleton pointer only if this object is the one published, so destroying another
    // instance leaves GetInstance's store in place.
    if (m_instance == this)
    {
        m_instance = nullptr;
    }
}

// Prints one console line with the <INFO> Configurator prefix through CConsoleOut.
void CParametersConfig::PrintInfo(const std::string& text)
{
    CConsoleOut::Line(kInfoPrefix + text);
}

// ---------------------------------------------------------------- uci

int CParametersConfig::WriteConfigUnit(const std::string& key, const std::string& value)
{
    // Thin wrapper over the three-argument form, using the system section.
    return WriteConfigUnit(kSystemSection, key, value);
}

int CParametersConfig::ReadConfigUnit(const std::string& key, std::string& value)
{
    return ReadConfigUnit(kSystemSection, key, value);
}

int CParametersConfig::WriteConfigUnit(const std::string& section, const std::string& key,
                                       const std::string& value)
{
    // Returns the result of the set command; the commit's result is not checked. Each call commits
    // on its own, so n writes run n commits.
    const int result = CBoard::Run({"uci", "set", section + "." + key + "=" + value});
    CBoard::Run({"uci", "commit"});
    return result;
}

int CParametersConfig::ReadConfigUnit(const std::string& section, const std::string& key, std::string& value)
{
    std::string output;
    CBoard::ReadOutput({"uci", "get", section + "." + key}, output);
    // Truncating to kUciReadLimit happens before the first-line cut, so a value longer than the
    // limit comes back shortened.
    output.resize(std::min(output.size(), kUciReadLimit));
    // The first line only; a missing key or a command that cannot start gives "".
    value = output.substr(0, output.find_first_of(std::string("\n\0", 2)));
    // Always 0, whatever uci did; callers tell an unset key by the empty value.
    return 0;
}

// Numbers are stored as decimal text; -5 is written as "-5".
int CParametersConfig::WriteConfigNumber(const std::string& key, int value)
{
    return WriteConfigUnit(key, std::to_string(value));
}

// ---------------------------------------------------------------- start-up

int CParametersConfig::Init()
{
    // Starts as zeros, so a failed hardware address read publishes six zero bytes.
    unsigned char mac[6] = {};
    // Starts from the stored text, so GetMacDevice, which changes the text only on success, leaves
    // the previous text in place after a failure.
    std::string macText = GetDeviceMacText();
    GetMacDevice(mac, macText);
    {
        CMutexGuard guard(m_dataMutex);
        std::memcpy(m_device_mac, mac, sizeof(m_device_mac));
        m_device_mac_text = macText;
    }
    // Ethernet's address; none yet is fine, the IP check reads it again.
    RefreshLanIp();
    {
        CMutexGuard guard(m_dataMutex);
        // Net choice is reset to 0 on every Init.
        m_now_using_net = 0;
    }
    // Radio keys come first because ReadKyvLoraParas ends by copying active into pending. The
    // system and MQTT readers then fill store members only.
    ReadKyvLoraParas();
    ReadSystemParas();
    ReadMqttParas();

    // Seeds rand here; the same sequence supplies a new base in SetAESKey once the base passes
    // kIdBaseLimit.
    srand(static_cast<unsigned>(time(nullptr)));
    uint32_t base = 0;
    {
        CMutexGuard guard(m_dataMutex);
        // Example: rand() returning 70000 gives 70000 % 65535 = 4465, printed as 4465 and 0x1171.
        m_socket_connect_id_base = static_cast<uint32_t>(rand()) % kIdBaseLimit;
        base = m_socket_connect_id_base;
    }
    PrintInfo("SocketConnectIDBase = " + std::to_string(base) + "\t 0x" + Hex16(base));
    return 0;
}

// Always returns 0. If the socket or the ioctl fails, mac stays zeroed and text is left unchanged.
int CParametersConfig::GetMacDevice(unsigned char* mac, std::string& text)
{
    std::memset(mac, 0, 6);
    // A datagram socket serves only as a handle for the SIOCGIFHWADDR request and is closed right
    // after it.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        return 0;
    }
    struct ifreq request;
    std::memset(&request, 0, sizeof(request));
    // Copies at most IFNAMSIZ - 1 characters into the zeroed request, so the name stays
    // terminated.
    std::strncpy(request.ifr_name, kEthernetInterface, IFNAMSIZ - 1);
    const int result = ioctl(fd, SIOCGIFHWADDR, &request);
    close(fd);
    if (result == 0)
    {
        std::memcpy(mac, request.ifr_hwaddr.sa_data, 6);
        text = CDataConvertUtil::BytesToHexString(mac, 6);
        PrintInfo("The device mac is: " + text);
    }
    return 0;
}

// For each row, the uci read runs without the lock, the apply runs under m_dataMutex, and the
// print follows. A slow uci command therefore never blocks other readers.
void CParametersConfig::ReadStartupKeys(StartupTable table)
{
    size_t count = 0;
    const StartupKey* rows = table(count);
    for (size_t i = 0; i < count; ++i)
    {
        const StartupKey& row = rows[i];
        std::string text;
        ReadConfigUnit(row.key, text);
        int member = 0;
        {
            CMutexGuard guard(m_dataMutex);
            if (row.field != nullptr)
            {
                // An unset key leaves the active field as it was, which for a fresh set is its
                // constructed value.
                if (!text.empty())
                {
                    ApplyText(*row.field, text, *m_active_paras);
                }
                // Text-only fields have no value member and report 0, which is why their rows log
                // Raw.
                member = row.field->value != nullptr ? (*m_active_paras).*(row.field->value) : 0;
            }
            else
            {
                // An empty text asks for the member without changing it.
                member = row.apply(*this, text);
            }
        }
        // Example: AlarmLedControl unset with an active value of 1 logs 1 under Member, while an
        // unset Raw key logs an empty value.
        const std::string shown = row.log == StartupLog::Member ? std::to_string(member) : text;
        printf("%s%s: %s\n", row.log == StartupLog::RawQ ? kInfoPrefixQ : kInfoPrefix, row.key,
               Logger::Escape(shown).c_str());
    }
    fflush(stdout);
}

// Expands to two row initializers: the apply lambda and a null text member. The atoi result is
// cast to the member's type, so "300" into a uint8_t member stores 44.
#define KYV_STORE_MEMBER(member, type)                                   \
    [](CParametersConfig& store, const std::string& text) -> int {       \
        if (!text.empty())                                               \
        {                                                                \
            store.member = static_cast<type>(atoi(text.c_str()));        \
        }                                                                \
        return static_cast<int>(store.member);                           \
    },                                                                   \
        nullptr

// An address text with its 4-byte form.
#define KYV_STORE_ADDRESS(member, bytes)                                 \
    [](CParametersConfig& store, const std::string& text) -> int {       \
        if (!text.empty())                                               \
        {                                                                \
            store.member = text;                                         \
            CDataConvertUtil::IpStrToBytes(text, store.bytes);           \
        }                                                                \
        return 0;                                                        \
    },                                                                   \
        &CParametersConfig::member

// A text setting kept as it is.
#define KYV_STORE_TEXT(member)                                           \
    [](CParametersConfig& store, const std::string& text) -> int {       \
        if (!text.empty())                                               \
        {                                                                \
            store.member = text;                                         \
        }                                                                \
        return 0;                                                        \
    },                                                                   \
        &CParametersConfig::member

// Rows that name a field write the active set. The last three rows write store members through
// apply, and their Member log shows the value after the cast.
const CParametersConfig::StartupKey* CParametersConfig::RadioKeys(size_t& count)
{
    // The public address is read through the V2 descriptor, so start-up fills the text and
    // m_sendIpPublicV2Raw but not m_sendIpPublicRaw. The private destination has no row here.
    static const StartupKey rows[] = {
        {"KyvLoraPbSendip", StartupLog::Raw, &ParaField::kSendIpPublicV2, nullptr, nullptr},
        {"KyvLoraPbSendport", StartupLog::Raw, &ParaField::kSendPortPublic, nullptr, nullptr},
        {"KyvLoraPbSendfrequent", StartupLog::Raw, &ParaField::kSendFrequentPublic, nullptr, nullptr},
        {"KyvLoraPbSocketType", StartupLog::Raw, &ParaField::kSendSocketTypePublic, nullptr, nullptr},
        {"KyvLoraPbWorkmode", StartupLog::Raw, &ParaField::kWorkMode, nullptr, nullptr},
        {"KyvLoraPbZibSnifferSendip", StartupLog::Raw, &ParaField::kSendIpZibSniffer, nullptr, nullptr},
        {"KyvLoraPbZibSnifferSendport", StartupLog::Raw, &ParaField::kSendPortZibSniffer, nullptr, nullptr},
        {"KyvLoraPbZibSnifferSendfrequent", StartupLog::Raw, &ParaField::kSendFrequentZibSniffer, nullptr, nullptr},
        {"KyvLoraPbZibSnifferSocketType", StartupLog::Raw, &ParaField::kSendSocketTypeZibSniffer, nullptr, nullptr},
        {"VelkV2Scanmode", StartupLog::Raw, &ParaField::kVelkV2Scanmode, nullptr, nullptr},
        {"VelkV2RssiThreshold", StartupLog::Member, &ParaField::kVelkV2RssiThreshold, nullptr, nullptr},
        {"AlarmLedControl", StartupLog::Member, &ParaField::kAlarmLedControl, nullptr, nullptr},
        {"Close2640Mode", StartupLog::Member, &ParaField::kClose2640Mode, nullptr, nullptr},
        {"ApSendProtocolVersion", StartupLog::Member, &ParaField::kApSendProtocolVersion, nullptr, nullptr},
        {"AutoOrNormalMode", StartupLog::Member, &ParaField::kAutoOrNormalMode, nullptr, nullptr},
        {"EthernetOr4GNet", StartupLog::Member, nullptr, KYV_STORE_MEMBER(m_ethernet_or_4gnet, uint8_t)},
        {"SIMChoseOrder", StartupLog::Member, nullptr, KYV_STORE_MEMBER(m_sim_choice_order, int8_t)},
        {"AESEncryptEnableValue", StartupLog::Member, nullptr, KYV_STORE_MEMBER(m_aes_key_request, uint8_t)},
    };
    // Row count comes from the array size, so adding a row needs no other change.
    count = sizeof(rows) / sizeof(rows[0]);
    return rows;
}

int CParametersConfig::ReadKyvLoraParas()
{
    // The function pointer lets ReadStartupKeys and StartupSettings walk the same rows, so the log
    // and the reported values follow one table.
    ReadStartupKeys(&CParametersConfig::RadioKeys);
    // Pending starts equal to active, so a confirm with no set before it writes back the value
    // read at start-up.
    CMutexGuard guard(m_dataMutex);
    *m_pending_paras = *m_active_paras;
    return 0;
}

const CParametersConfig::StartupKey* CParametersConfig::SystemKeys(size_t& count)
{
    // Address rows keep the text, fill the 4-byte array through IpStrToBytes and return 0; their
    // text member lets StartupSettings report the address itself.
    static const StartupKey rows[] = {
        {"SysHeartBeat", StartupLog::RawQ, nullptr, KYV_STORE_MEMBER(m_system_heart_beat, int8_t)},
        {"SysUpgrade", StartupLog::RawQ, nullptr, KYV_STORE_MEMBER(m_system_upgrade_flag, int32_t)},
        {"SysServerIPInner", StartupLog::Raw, nullptr, KYV_STORE_ADDRESS(m_server_ip_inner, m_server_ip_inner_array)},
        {"SysServerPortInner", StartupLog::Raw, nullptr, KYV_STORE_MEMBER(m_server_port_inner, uint32_t)},
        {"SysServerIPOuter", StartupLog::Raw, nullptr, KYV_STORE_ADDRESS(m_server_ip_outer, m_server_ip_outer_array)},
        {"SysServerPortOuter", StartupLog::Raw, nullptr, KYV_STORE_MEMBER(m_server_port_outer, uint32_t)},
        {"RestKyvTimes", StartupLog::Raw, nullptr, KYV_STORE_MEMBER(m_rest_kyv_times, uint32_t)},
        {"SysRestart", StartupLog::Raw, nullptr, KYV_STORE_MEMBER(m_system_restart_flag, uint32_t)},
        {"SysOpenFrp", StartupLog::Raw, nullptr, KYV_STORE_MEMBER(m_frp_open, uint8_t)},
        {"SysHave2640", StartupLog::Raw, nullptr, KYV_STORE_MEMBER(m_have_2640_bin, uint8_t)},
        {kUciClassicOuterHost, StartupLog::Raw, nullptr, KYV_STORE_TEXT(m_classic_outer_host)},
        {kUciFactoryServer, StartupLog::Raw, nullptr, KYV_STORE_TEXT(m_factory_server)},
    };
    count = sizeof(rows) / sizeof(rows[0]);
    return rows;
}

int CParametersConfig::ReadSystemParas()
{
    // SysHeartBeat and SysUpgrade log with the second prefix form, since their rows use RawQ.
    ReadStartupKeys(&CParametersConfig::SystemKeys);
    {
        CMutexGuard guard(m_dataMutex);
        // The pending heartbeat starts equal to the active one, so ConfirmHeartFrequent with no
        // set before it keeps the start-up value.
        m_heart_frequent = m_system_heart_beat;
    }
    // Secrets are read after the key table, and only the default key refreshes the slots, which at
    // this point still hold the built-in default.
    ReadSecretSetting(kUciAesDefaultKey, m_aes_key_default, true);
    ReadSecretSetting(kUciAesIv, m_aes_iv, false);
    return 0;
}

#undef KYV_STORE_MEMBER
#undef KYV_STORE_ADDRESS
#undef KYV_STORE_TEXT

// A 16-byte secret kept in uci as 32 hexadecimal digits. Only whether it was
// taken and its length are logged. A new default key also replaces it in every
// slot that still holds the previous default.
void CParametersConfig::ReadSecretSetting(const char* key, std::array<unsigned char, kAesKeyBytes>& target,
                                          bool refreshSlots)
{
    // An unset key returns quietly, leaving the built-in value.
    std::string text;
    ReadConfigUnit(key, text);
    if (text.empty())
    {
        return;
    }
    // Only exactly 32 hexadecimal digits pass; 31 digits or a 0x prefix are rejected and the
    // built-in value stays.
    const bool hex = text.size() == 2 * kAesKeyBytes &&
                     text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    if (!hex)
    {
        KYV_LOG_WARN("%s ignored: not %d hexadecimal digits (length %d); the built-in value stays", key,
                     static_cast<int>(2 * kAesKeyBytes), static_cast<int>(text.size()));
        return;
    }
    std::array<unsigned char, kAesKeyBytes> value{};
    CDataConvertUtil::HexStringToBytes(text, value.data());
    {
        CMutexGuard guard(m_dataMutex);
        if (refreshSlots)
        {
            for (auto* slot : {&m_aes_key_inner, &m_aes_key_outer, &m_aes_key_datas, &m_aes_key_other})
            {
                // Compared against target before target changes, so a slot already given its own
                // key by SetAESKey keeps that key.
                if (*slot == target)
                {
                    *slot = value;
                }
            }
        }
        // Slots and target change under one lock, so a concurrent GetAESKey never sees a
        // half-updated set.
        target = value;
    }
    PrintInfo(std::string(key) + ": set (" + std::to_string(kAesKeyBytes) + " bytes)");
}

// Returns the member, unchanged when the key is unset; text hands back the raw value so callers
// can tell "unset" from "set to 0".
int CParametersConfig::ReadNumberKey(const char* key, int32_t& member, std::string& text)
{
    ReadConfigUnit(key, text);
    CMutexGuard guard(m_dataMutex);
    if (!text.empty())
    {
        member = atoi(text.c_str());
    }
    // Returned under the lock, so the caller logs the value that was actually stored.
    return member;
}

int CParametersConfig::ReadMqttParas()
{
    std::string text;
    ReadConfigUnit(kUciMqttBrokerIP, text);
    std::string broker;
    {
        CMutexGuard guard(m_dataMutex);
        // An unset broker key keeps the address held before.
        if (!text.empty())
        {
            m_mqtt_broker_ip = text;
        }
        broker = m_mqtt_broker_ip;
    }
    KYV_LOG_INFO("SysMqttBrokerIP = " + Logger::Escape(broker));

    const int port = ReadNumberKey(kUciMqttBrokerPort, m_mqtt_broker_port, text);
    KYV_LOG_INFO("SysMqttBrokerPort =%d ", port);

    // Mode is checked after storing: unset and out-of-range values are kept as they are and only
    // logged as warnings.
    const int mode = ReadNumberKey(kUciNetConnectMode, m_net_connect_mode, text);
    KYV_LOG_INFO("SysNetConnectMode =%d ", mode);
    if (text.empty())
    {
        KYV_LOG_WARN("SysNetConnectMode is not set: neither stack starts, only the LAN mode-switch listener "
                     "runs (mode now %d)",
                     mode);
    }
    else if (mode != 0 && mode != 1)
    {
        KYV_LOG_WARN("SysNetConnectMode %d is neither 0 nor 1: neither stack starts, only the LAN mode-switch "
                     "listener runs",
                     mode);
    }

    {
        CMutexGuard guard(m_dataMutex);
        // Reset before reading, so an unset Sys4GSleepTime leaves 2 rather than an earlier value.
        m_4g_sleep_time = kFourGSleepDefault;
    }
    // A value of 600 or more is stored as read; Get4GSleepTime substitutes the default when it is
    // asked for it.
    const int sleep = ReadNumberKey(kUci4GSleepTime, m_4g_sleep_time, text);
    KYV_LOG_INFO("Sys4GSleepTime length = %d", static_cast<int>(text.size()));
    KYV_LOG_INFO("Sys4GSleepTime =%d ", sleep);
    return 0;
}

// Reports the current values under the same keys start-up reads, from the radio table, the system
// table and then the four MQTT and network keys.
std::vector<CParametersConfig::SSettingValue> CParametersConfig::StartupSettings()
{
    std::vector<SSettingValue> values;
    // One lock for the whole walk, so the list is a consistent snapshot; the apply lambdas do not
    // lock, so calling them here cannot deadlock.
    CMutexGuard guard(m_dataMutex);
    for (StartupTable table : {&CParametersConfig::RadioKeys, &CParametersConfig::SystemKeys})
    {
        size_t count = 0;
        const StartupKey* rows = table(count);
        for (size_t i = 0; i < count; ++i)
        {
            const StartupKey& row = rows[i];
            std::string value;
            // Branch order matters: a text field reports its text, a value field its decimal, a
            // store text member its text, and any other row its member read through apply with an
            // empty text.
            if (row.field != nullptr && row.field->text != nullptr)
            {
                value = (*m_active_paras).*(row.field->text);
            }
            else if (row.field != nullptr)
            {
                value = std::to_string((*m_active_paras).*(row.field->value));
            }
            else if (row.text != nullptr)
            {
                value = this->*(row.text);
            }
            else
            {
                // An empty text makes apply return the member without changing it.
                value = std::to_string(row.apply(*this, std::string()));
            }
            values.push_back({row.key, value});
        }
    }
    values.push_back({kUciMqttBrokerIP, m_mqtt_broker_ip});
    values.push_back({kUciMqttBrokerPort, std::to_string(m_mqtt_broker_port)});
    values.push_back({kUciNetConnectMode, std::to_string(m_net_connect_mode)});
    values.push_back({kUci4GSleepTime, std::to_string(m_4g_sleep_time)});
    return values;
}

// ---------------------------------------------------------------- generic settings

int CParametersConfig::SetPendingByte(const CParaField& field, unsigned char byte, bool widenSigned)
{
    // Writes the pending set only; the active set changes on the matching confirm.
    CMutexGuard guard(m_dataMutex);
    // widenSigned keeps the sign: byte 0xFF stores -1 when true and 255 when false.
    if (field.value != nullptr)
    {
        (*m_pending_paras).*field.value = widenSigned ? static_cast<int>(static_cast<signed char>(byte)) : byte;
    }
    // Only the first image byte is written, whatever the field's width.
    if (field.image != nullptr)
    {
        *field.image(*m_pending_paras) = byte;
    }
    return 0;
}

// The value is decoded from the same bytes, so image and value in the pending set stay in step. A
// text member is not touched.
int CParametersConfig::SetPendingImage(const CParaField& field, const unsigned char* bytes)
{
    CMutexGuard guard(m_dataMutex);
    if (field.image != nullptr)
    {
        std::memcpy(field.image(*m_pending_paras), bytes, static_cast<size_t>(field.width));
    }
    // For a field without an image, width is 0 and the decoded value is 0.
    if (field.value != nullptr)
    {
        (*m_pending_paras).*field.value = ImageValue(bytes, field.width);
    }
    return 0;
}

int CParametersConfig::ConfirmSetting(const CParaSetting& setting)
{
    const CParaField& field = setting.field;
    int value = 0;
    std::string text;
    {
        CMutexGuard guard(m_dataMutex);
        // The copy runs under the lock; persisting and printing follow without it.
        CopyField(field, *m_pending_paras, *m_active_paras);
        value = field.value != nullptr ? (*m_active_paras).*field.value : 0;
        // A text field persists its text. A value field persists its decimal form, so a port of
        // 8080 is written as "8080".
        text = field.text != nullptr ? (*m_active_paras).*field.text : std::to_string(value);
    }
    // A null uciKey confirms in memory only.
    if (setting.uciKey != nullptr)
    {
        WriteConfigUnit(setting.uciKey, text);
    }
    if (setting.print == CConfirmPrint::Signed)
    {
        PrintInfo(std::string(setting.label) + std::to_string(value));
    }
    else if (setting.print == CConfirmPrint::Unsigned)
    {
        // Unsigned print shows -1 as 4294967295.
        PrintInfo(std::string(setting.label) + std::to_string(static_cast<uint32_t>(value)));
    }
    return value;
}

int CParametersConfig::GetPendingValue(const CParaField& field) const
{
    CMutexGuard guard(m_dataMutex);
    return field.value != nullptr ? (*m_pending_paras).*field.value : 0;
}

// Copies under the data lock so a concurrent set never shows a half-written array.
int CParametersConfig::CopyLocked(unsigned char* out, const unsigned char* from, size_t count) const
{
    CMutexGuard guard(m_dataMutex);
    std::memcpy(out, from, count);
    return 0;
}

int CParametersConfig::ActiveSignedByte(unsigned char CParameterKyvLora::*image) const
{
    CMutexGuard guard(m_dataMutex);
    // Sign-extends the image byte: 0xFE returns -2, 0x15 returns 21.
    return static_cast<signed char>((*m_active_paras).*image);
}

int CParametersConfig::GetActiveValue(const CParaField& field) const
{
    CMutexGuard guard(m_dataMutex);
    return field.value != nullptr ? (*m_active_paras).*field.value : 0;
}

// ---------------------------------------------------------------- versions

int CParametersConfig::SetSoftWareVersion(unsigned char b0, unsigned char b1, unsigned char b2)
{
    // The hardware bytes 1 and 3 and the software byte pairs 2/6 and 3/7 always take the given
    // bytes. The family of b0 then decides the leading bytes.
    CMutexGuard guard(m_dataMutex);
    unsigned char* h = m_hardware_version_array;
    unsigned char* s = m_software_version_array;
    h[1] = h[3] = b0;
    s[2] = s[6] = b1;
    s[3] = s[7] = b2;
    // Example: b0 0x63 is family 0x60, giving hardware 03 63 and software 04 04 followed by b1 b2.
    const unsigned char family = b0 & 0xF0;
    // For any other family the leading bytes keep their earlier values.
    if (family == 0x60)
    {
        h[0] = 3;
        s[0] = 4;
        s[1] = 4;
    }
    else if (family == 0x40)
    {
        // The 0x40 family also fills the new-form bytes, so GetHardwareVersionNew and
        // GetSoftWareVersionNew report this version too.
        h[0] = h[2] = kVersionNewFormByte;
        s[0] = s[4] = kVersionNewFormByte;
        s[1] = s[5] = 0;
    }
    else if (family == 0x90 || family == 0xA0)
    {
        h[0] = 0x11;
        s[0] = 3;
        s[1] = 5;
    }
    // The trailing bytes are cleared for every family.
    h[4] = 0;
    s[8] = 0;
    s[9] = 0;
    return 0;
}

int CParametersConfig::SetSoftWareVersionNew(const unsigned char* version)
{
    CMutexGuard guard(m_dataMutex);
    unsigned char* h = m_hardware_version_array;
    unsigned char* s = m_software_version_array;
    // Fills both forms: hardware bytes 0 to 4 and software bytes 2 to 9, with the old-form
    // software bytes 2 and 3 also taking version[2] and version[3].
    h[0] = h[2] = kVersionNewFormByte;
    h[1] = h[3] = version[0];
    h[4] = version[1];
    s[4] = kVersionNewFormByte;
    s[5] = 0;
    s[2] = s[6] = version[2];
    s[3] = s[7] = version[3];
    s[8] = version[4];
    s[9] = version[5];
    return 0;
}

int CParametersConfig::SetVersionToDefault()
{
    CMutexGuard guard(m_dataMutex);
    std::memset(m_hardware_version_array, kVersionDefaultByte, sizeof(m_hardware_version_array));
    for (size_t i = 0; i < sizeof(m_software_version_array); ++i)
    {
        // For the first ten bytes this gives 15 99 15 99 15 99 15 99 99 99.
        m_software_version_array[i] = (i % 2 == 0 && i <= 6) ? kVersionNewFormByte : kVersionDefaultByte;
    }
    return 0;
}

// The old form is hardware bytes 0 and 1; the new form, below, is bytes 2 to 4.
int CParametersConfig::GetHardwareVersion(unsigned char* out)
{
    return CopyLocked(out, m_hardware_version_array, 2);
}

int CParametersConfig::GetHardwareVersionNew(unsigned char* out)
{
    return CopyLocked(out, m_hardware_version_array + 2, 3);
}

// The old form is software bytes 0 to 3; the new form is bytes 4 to 9.
int CParametersConfig::GetSoftWareVersion(unsigned char* out)
{
    return CopyLocked(out, m_software_version_array, 4);
}

int CParametersConfig::GetSoftWareVersionNew(unsigned char* out)
{
    return CopyLocked(out, m_software_version_array + 4, 6);
}

int CParametersConfig::GetSoftWareVersion_1_New()
{
    return kSendProtocolVersionNew;
}

int CParametersConfig::SetApSendProtocolVersion(signed char version)
{
    // Stored sign-extended, so 0xF0 gives -16 in the value and the raw byte F0 in the image.
    return SetPendingByte(ParaField::kApSendProtocolVersion, static_cast<unsigned char>(version), true);
}

void CParametersConfig::ConfirmApSendProtocolVersion()
{
    ConfirmSetting({ParaField::kApSendProtocolVersion, "ApSendProtocolVersion", nullptr, CConfirmPrint::None});
    // The signed result is printed through unsigned, so 21 prints 0x15 and a negative version
    // prints eight hex digits.
    printf("%sConfirmApSendProtocolVersion: 0x%2X\n", kInfoPrefix, static_cast<unsigned>(GetApSendProtocolVersion()));
    fflush(stdout);
}

int CParametersConfig::GetApSendProtocolVersion()
{
    return ActiveSignedByte(&CParameterKyvLora::m_apSendProtocolVersionRaw);
}

int CParametersConfig::SetAutoOrNormalMode(signed char mode)
{
    return SetPendingByte(ParaField::kAutoOrNormalMode, static_cast<unsigned char>(mode), true);
}

void CParametersConfig::ConfirmAutoOrNormalMode()
{
    ConfirmSetting({ParaField::kAutoOrNormalMode, "AutoOrNormalMode", nullptr, CConfirmPrint::None});
    // Prints the raw image byte, so 0xFF shows FF where GetAutoOrNormalMode would return -1.
    const unsigned image = ReadActive([](const CParameterKyvLora& set) { return set.m_autoOrNormalModeRaw; });
    printf("%sConfirmAutoOrNormalMode: %2X\n", kInfoPrefix, image);
    fflush(stdout);
}

int CParametersConfig::GetAutoOrNormalMode()
{
    return ActiveSignedByte(&CParameterKyvLora::m_autoOrNormalModeRaw);
}

int CParametersConfig::SetApSendThroughVersionLow(const unsigned char* bytes)
{
    {
        CMutexGuard guard(m_dataMutex);
        // Kept only in memory; no uci key and no pending step.
        std::memcpy(m_ap_send_through_version_low, bytes, 3);
    }
    KYV_LOG_INFO("tSetApSendVersionThroughLow: " + CDataConvertUtil::BytesToHexString(bytes, 3));
    return 0;
}

int CParametersConfig::GetApSendThroughVersionLow(unsigned char* out)
{
    return CopyLocked(out, m_ap_send_through_version_low, 3);
}

// ---------------------------------------------------------------- keys, slots, sockets

int CParametersConfig::SetAESKey(const unsigned char* key, unsigned char slot)
{
    // Stays null for an unknown slot, which selects the error line below.
    const char* name = nullptr;
    uint32_t id = 0;
    {
        CMutexGuard guard(m_dataMutex);
        // Every new key gets a fresh id, whatever its slot.
        m_socket_connect_id_base = m_socket_connect_id_base <= kIdBaseLimit
                                       ? m_socket_connect_id_base + 1
                                       : static_cast<uint32_t>(rand()) % kIdBaseLimit;
        // The id changes before the slot is checked, so a call with an unknown slot still uses up
        // one id. Example: a base of 100 gives id 101. From 0xFFFF the next id is 0x10000, which
        // Hex16 shows as 0000, and the call after that draws a new random base.
        id = m_socket_connect_id_base;
        std::array<unsigned char, kAesKeyBytes>* target = nullptr;
        switch (slot)
        {
        case kSlotInner:
            m_socket_connect_id_inner = id;
            target = &m_aes_key_inner;
            name = "Inner";
            break;
        case kSlotOuter:
            m_socket_connect_id_outer = id;
            target = &m_aes_key_outer;
            name = "Outer";
            break;
        case kSlotDatas:
            m_socket_connect_id_datas = id;
            target = &m_aes_key_datas;
            name = "Datas";
            break;
        case kSlotOther:
            m_socket_connect_id_datas = id;
            target = &m_aes_key_other;
            name = "other";
            break;
        default:
            break;
        }
        // With an unknown slot no key is written.
        if (target != nullptr)
        {
            std::memcpy(target->data(), key, kAesKeyBytes);
        }
    }
    if (name == nullptr)
    {
        printf("<ERROR>\t<Configurator>\tSet Datas AES Key: Uknow socket_key = %c\n", slot);
    }
    else
    {
        // Keys never reach a log: slot and length only.
        printf("%sSet %s AES Key: slot %u, %u bytes\tID = 0x%s\n", kInfoPrefix, name, static_cast<unsigned>(slot),
               static_cast<unsigned>(kAesKeyBytes), Hex16(id).c_str());
    }
    fflush(stdout);
    return 0;
}

// Returns the key for a known slot, or the default key for any other slot number.
int CParametersConfig::GetAESKey(unsigned char* out, unsigned char slot)
{
    CMutexGuard guard(m_dataMutex);
    const std::array<unsigned char, kAesKeyBytes>* key = &m_aes_key_default;
    switch (slot)
    {
    case kSlotOuter: key = &m_aes_key_outer; break;
    case kSlotInner: key = &m_aes_key_inner; break;
    case kSlotDatas: key = &m_aes_key_datas; break;
    case kSlotOther: key = &m_aes_key_other; break;
    default: break;
    }
    std::memcpy(out, key->data(), kAesKeyBytes);
    return 0;
}

void CParametersConfig::InstallAsSource()
{
    // One static pointer serves every callback, so the most recently installed store is the one
    // all lookups read.
    static CParametersConfig* source = nullptr;
    source = this;
    // The lambdas capture nothing and reach the store through the static pointer.
    CAES::SetKeyLookup([](unsigned char* key, char slot) {
        return source->GetAESKey(key, static_cast<unsigned char>(slot));
    });
    CAES::SetIvLookup([](unsigned char* iv) { return source->GetAESIv(iv); });
    // Fills the serial layer's version record from the store: hardware version, new-form software
    // version, send protocol version and channel number.
    CSerialStoreSeam::SetReader([](SStoredModuleVersions& versions) {
        source->GetHardwareVersion(versions.hardware);
        source->GetSoftWareVersionNew(versions.softwareNew);
        versions.apSendProtocolVersion = source->GetApSendProtocolVersion();
        versions.channelNumber = source->GetKyv1pChannelNumber();
    });
}

int CParametersConfig::GetAESIv(unsigned char* out)
{
    return CopyLocked(out, m_aes_iv.data(), kAesKeyBytes);
}

uint32_t CParametersConfig::GetSocketConnectID(unsigned char slot)
{
    CMutexGuard guard(m_dataMutex);
    switch (slot)
    {
    case kSlotOuter: return m_socket_connect_id_outer;
    case kSlotInner: return m_socket_connect_id_inner;
    case kSlotDatas: return m_socket_connect_id_datas;
    // Any slot without a case, kSlotOther included, returns the shared base.
    default: return m_socket_connect_id_base;
    }
}

// The keyed connections own their descriptors; the store only reports them.
int CParametersConfig::GetSocketFd(unsigned char slot)
{
    // Only slots 1 to 3 are passed on; any other slot gives -1 without asking CSocketTcp.
    if (slot < kSlotOuter || slot > kSlotDatas)
    {
        return -1;
    }
    return CSocketTcp::GetSocketFd(static_cast<char>(slot));
}

// Pending only; ConfirmKey makes the key and id active.
int CParametersConfig::SetKey(const unsigned char* key, const unsigned char* keyId)
{
    CMutexGuard guard(m_dataMutex);
    std::memcpy(m_key_array_pending, key, sizeof(m_key_array_pending));
    std::memcpy(m_key_id_char_pending, keyId, sizeof(m_key_id_char_pending));
    return 0;
}

void CParametersConfig::ConfirmKey()
{
    CMutexGuard guard(m_dataMutex);
    std::memcpy(m_key_array, m_key_array_pending, sizeof(m_key_array));
    std::memcpy(m_key_id_char, m_key_id_char_pending, sizeof(m_key_id_char));
    // The hex text and the numeric id are derived once here, so GetKeyId and the text never
    // disagree with the bytes.
    m_key_text = CDataConvertUtil::BytesToHexString(m_key_array, sizeof(m_key_array));
    // The key id bytes are read as one big-endian number; for example 01 02 gives 258.
    m_key_id = static_cast<uint32_t>(ImageValue(m_key_id_char, sizeof(m_key_id_char)));
}

int CParametersConfig::GetKey(unsigned char* out)
{
    return CopyLocked(out, m_key_array, sizeof(m_key_array));
}

uint32_t CParametersConfig::GetKeyId()
{
    return Locked(m_key_id);
}

// Returns the first two key id bytes.
std::array<unsigned char, 2> CParametersConfig::GetKeyIdChar()
{
    CMutexGuard guard(m_dataMutex);
    return {m_key_id_char[0], m_key_id_char[1]};
}

// ---------------------------------------------------------------- servers and heartbeat

int CParametersConfig::SetServerIPInner(const std::string& address)
{
    {
        // Writes the live address and its array directly, with no pending step, and persists right
        // after.
        CMutexGuard guard(m_dataMutex);
        m_server_ip_inner = address;
        CDataConvertUtil::IpStrToBytes(address, m_server_ip_inner_array);
    }
    WriteConfigUnit("SysServerIPInner", address);
    return 0;
}

int CParametersConfig::SetServerPortInner(uint32_t port)
{
    {
        CMutexGuard guard(m_dataMutex);
        m_server_port_inner = port;
    }
    WriteConfigNumber("SysServerPortInner", static_cast<int>(port));
    return 0;
}

void CParametersConfig::ConfirmServerAddress(std::string& active, const std::string& pending, const char* key,
                                             const char* label)
{
    std::string address;
    {
        CMutexGuard guard(m_dataMutex);
        // Copies only the text; the 4-byte address arrays are filled by SetServerIPInner and by
        // start-up.
        active = pending;
        address = active;
    }
    WriteConfigUnit(key, address);
    PrintInfo(std::string(label) + Logger::Escape(address));
}

void CParametersConfig::ConfirmServerPort(uint32_t& active, unsigned char* activeRaw, const uint32_t& pending,
                                          const unsigned char* pendingRaw, const char* key, const char* label)
{
    uint32_t port = 0;
    {
        CMutexGuard guard(m_dataMutex);
        active = pending;
        // The two-byte raw image is copied together with the number, so both forms of the port
        // change at once.
        std::memcpy(activeRaw, pendingRaw, 2);
        port = active;
    }
    WriteConfigNumber(key, static_cast<int>(port));
    PrintInfo(std::string(label) + std::to_string(port));
}

void CParametersConfig::ConfirmKyvLoraSendIpOuter()
{
    ConfirmServerAddress(m_server_ip_outer, m_server_ip_outer_pending, "SysServerIPOuter",
                         "ConfirmKyvLoraSendIpOuter: ");
}

void CParametersConfig::ConfirmKyvLoraSendIpInner()
{
    ConfirmServerAddress(m_server_ip_inner, m_server_ip_inner_pending, "SysServerIPInner",
                         "ConfirmKyvLoraSendIpInner: ");
}

void CParametersConfig::ConfirmKyvLoraSendPortOuter()
{
    ConfirmServerPort(m_server_port_outer, m_server_port_outer_raw, m_server_port_outer_pending,
                      m_server_port_outer_pending_raw, "SysServerPortOuter", "ConfirmKyvLoraSendPortOuter: ");
}

void CParametersConfig::ConfirmKyvLoraSendPortInner()
{
    ConfirmServerPort(m_server_port_inner, m_server_port_inner_raw, m_server_port_inner_pending,
                      m_server_port_inner_pending_raw, "SysServerPortInner", "ConfirmKyvLoraSendPortInner: ");
}

// Sets the pending heartbeat only; nothing is persisted until ConfirmHeartFrequent.
int CParametersConfig::SetHeartFrequent(signed char interval)
{
    CMutexGuard guard(m_dataMutex);
    m_heart_frequent = interval;
    return 0;
}

void CParametersConfig::ConfirmHeartFrequent()
{
    int beat = 0;
    {
        CMutexGuard guard(m_dataMutex);
        // Example: a set of 30 followed by a confirm writes "30" to SysHeartBeat and prints
        // ConfirmHeartFrequent: 30.
        m_system_heart_beat = m_heart_frequent;
        beat = m_system_heart_beat;
    }
    WriteConfigNumber("SysHeartBeat", beat);
    PrintInfo("ConfirmHeartFrequent: " + std::to_string(beat));
}

int CParametersConfig::GetSystemHeartBeat()
{
    return Locked(m_system_heart_beat);
}

// ---------------------------------------------------------------- send destinations

namespace {
// The send-destination confirms: copy one setting, persist it, no line.
const CParaSetting kConfirmSendIpPublic = {ParaField::kSendIpPublic, "KyvLoraPbSendip", nullptr, CConfirmPrint::None};
// Shares the uci key KyvLoraPbSendip with the plain public confirm, so whichever confirms last
// decides what the next start-up reads.
const CParaSetting kConfirmSendIpPublicV2 = {ParaField::kSendIpPublicV2, "KyvLoraPbSendip", nullptr, CConfirmPrint::None};
const CParaSetting kConfirmSendPortPublic = {ParaField::kSendPortPublic, "KyvLoraPbSendport", nullptr, CConfirmPrint::None};
const CParaSetting kConfirmSendFrequentPublic = {ParaField::kSendFrequentPublic, "KyvLoraPbSendfrequent", nullptr,
                                                 CConfirmPrint::None};
const CParaSetting kConfirmSendSocketTypePublic = {ParaField::kSendSocketTypePublic, "KyvLoraPbSocketType", nullptr,
                                                   CConfirmPrint::None};
const CParaSetting kConfirmSendIpZibSniffer = {ParaField::kSendIpZibSniffer, "KyvLoraPbZibSnifferSendip", nullptr,
                                               CConfirmPrint::None};
const CParaSetting kConfirmSendPortZibSniffer = {ParaField::kSendPortZibSniffer, "KyvLoraPbZibSnifferSendport",
                                                 nullptr, CConfirmPrint::None};
const CParaSetting kConfirmSendFrequentZibSniffer = {ParaField::kSendFrequentZibSniffer,
                                                     "KyvLoraPbZibSnifferSendfrequent", nullptr, CConfirmPrint::None};
const CParaSetting kConfirmSendSocketTypeZibSniffer = {ParaField::kSendSocketTypeZibSniffer,
                                                       "KyvLoraPbZibSnifferSocketType", nullptr, CConfirmPrint::None};
// The private destination persists under its own KyvLoraPr keys.
const CParaSetting kConfirmSendIpPrivate = {ParaField::kSendIpPrivate, "KyvLoraPrSendip", nullptr, CConfirmPrint::None};
const CParaSetting kConfirmSendPortPrivate = {ParaField::kSendPortPrivate, "KyvLoraPrSendport", nullptr,
                                              CConfirmPrint::None};
const CParaSetting kConfirmSendFrequentPrivate = {ParaField::kSendFrequentPrivate, "KyvLoraPrSendfrequent", nullptr,
                                                  CConfirmPrint::None};
const CParaSetting kConfirmSendSocketTypePrivate = {ParaField::kSendSocketTypePrivate, "KyvLoraPrSocketType", nullptr,
                                                    CConfirmPrint::None};
const CParaSetting kConfirmWorkMode = {ParaField::kWorkMode, "KyvLoraPbWorkmode", nullptr, CConfirmPrint::None};
} // namespace

// Each confirm goes through ConfirmSetting, so the copy, persist and lock order is the same for
// all of them.
void CParametersConfig::ConfirmKyvLoraSendIpPublic() { ConfirmSetting(kConfirmSendIpPublic); }
void CParametersConfig::ConfirmKyvLoraSendIpPublicV2() { ConfirmSetting(kConfirmSendIpPublicV2); }
void CParametersConfig::ConfirmKyvLoraSendPortPublic() { ConfirmSetting(kConfirmSendPortPublic); }
void CParametersConfig::ConfirmKyvLoraSendFrequentPublic() { ConfirmSetting(kConfirmSendFrequentPublic); }
void CParametersConfig::ConfirmKyvLoraSendSocketTypePublic() { ConfirmSetting(kConfirmSendSocketTypePublic); }
void CParametersConfig::ConfirmKyvLoraSendIpZibSniffer() { ConfirmSetting(kConfirmSendIpZibSniffer); }
void CParametersConfig::ConfirmKyvLoraSendPortZibSniffer() { ConfirmSetting(kConfirmSendPortZibSniffer); }
void CParametersConfig::ConfirmKyvLoraSendFrequentZibSniffer() { ConfirmSetting(kConfirmSendFrequentZibSniffer); }
void CParametersConfig::ConfirmKyvLoraSendSocketTypeZibSniffer() { ConfirmSetting(kConfirmSendSocketTypeZibSniffer); }
void CParametersConfig::ConfirmKyvLoraSendIpPrivate() { ConfirmSetting(kConfirmSendIpPrivate); }
void CParametersConfig::ConfirmKyvLoraSendPortPrivate() { ConfirmSetting(kConfirmSendPortPrivate); }
void CParametersConfig::ConfirmKyvLoraSendFrequentPrivate() { ConfirmSetting(kConfirmSendFrequentPrivate); }
void CParametersConfig::ConfirmKyvLoraSendSocketTypePrivate() { ConfirmSetting(kConfirmSendSocketTypePrivate); }
void CParametersConfig::ConfirmKyvLoraWorkMode() { ConfirmSetting(kConfirmWorkMode); }

// ---------------------------------------------------------------- getters

CParameterKyvLora CParametersConfig::GetKyvLoraParameters()
{
    // Returns a copy of the whole active set taken under the lock, so the caller can read it
    // without holding the mutex.
    return Locked(*m_active_paras);
}

int CParametersConfig::GetDeviceMac(unsigned char* out)
{
    return CopyLocked(out, m_device_mac, sizeof(m_device_mac));
}

std::string CParametersConfig::GetDeviceMacText()
{
    return Locked(m_device_mac_text);
}

int CParametersConfig::GetLanIp(unsigned char* out)
{
    return CopyLocked(out, m_lan_ip_array, sizeof(m_lan_ip_array));
}

std::string CParametersConfig::GetServerIPInner()
{
    return Locked(m_server_ip_inner);
}

std::string CParametersConfig::GetServerIPOuter()
{
    return Locked(m_server_ip_outer);
}

std::string CParametersConfig::GetClassicOuterHost()
{
    return Locked(m_classic_outer_host);
}

std::string CParametersConfig::GetFactoryServerAddress()
{
    return Locked(m_factory_server);
}

std::array<unsigned char, 4> CParametersConfig::GetServerIPInnerArray()
{
    CMutexGuard guard(m_dataMutex);
    const unsigned char* a = m_server_ip_inner_array;
    return {a[0], a[1], a[2], a[3]};
}

std::array<unsigned char, 4> CParametersConfig::GetServerIPOuterArray()
{
    CMutexGuard guard(m_dataMutex);
    const unsigned char* a = m_server_ip_outer_array;
    return {a[0], a[1], a[2], a[3]};
}

uint32_t CParametersConfig::GetServerPortInner()
{
    return Locked(m_server_port_inner);
}

uint32_t CParametersConfig::GetServerPortOuter()
{
    return Locked(m_server_port_outer);
}

std::string CParametersConfig::GetSendIPPublic()
{
    return ReadActive([](const CParameterKyvLora& set) { return set.m_sendIpPublic; });
}

std::string CParametersConfig::GetSendIPPublicZibSniffer()
{
    return ReadActive([](const CParameterKyvLora& set) { return set.m_sendIpZibSniffer; });
}

int CParametersConfig::GetSendPortPublic()
{
    return GetActiveValue(ParaField::kSendPortPublic);
}

int CParametersConfig::GetSendPortPublicZibSniffer()
{
    return GetActiveValue(ParaField::kSendPortZibSniffer);
}

// Sign-extends the raw byte, as the other single-byte getters do.
int CParametersConfig::GetCellNumberHigh()
{
    return ActiveSignedByte(&CParameterKyvLora::m_cellNumHighRaw);
}

int CParametersConfig::GetConfigOpenOrClose2640Mode()
{
    return ActiveSignedByte(&CParameterKyvLora::m_close2640ModeRaw);
}

int CParametersConfig::GetOnOffFlag()
{
    // Only the low byte counts, sign-extended: 0x1FF returns -1.
    return ReadActive([](const CParameterKyvLora& set) { return static_cast<int>(static_cast<signed char>(set.m_onOffFlagRaw & 0xFF)); });
}

int CParametersConfig::SetSystemUpgradeFlag(int value)
{
    // The flag read at start stays: the next start finds what is written here.
    return WriteConfigNumber("SysUpgrade", value);
}

// Returns the value read at start-up; SetSystemUpgradeFlag does not change it.
int CParametersConfig::GetSystemUpgradeFlag()
{
    return Locked(m_system_upgrade_flag);
}

int CParametersConfig::GetFrpOpenFlag()
{
    std::string output;
    // Takes the second '/'-separated field of the first matching ps line. A process started as
    // ./frpc -c file yields "frpc -c file", which passes the prefix test.
    CBoard::ReadFixedShell("ps | grep ./frpc | grep -v 'grep' | sed -n '1p' | awk -F '/' '{print $2}'", output);
    if (output.compare(0, 4, "frpc") == 0)
    {
        puts("<INFO>\t<Configurator>\tFrp thread already exists");
        fflush(stdout);
        return 1;
    }
    puts("<INFO>\t<Configurator>\tFrp thread does not exists");
    fflush(stdout);
    return 0;
}

// ---------------------------------------------------------------- start-up values

int CParametersConfig::GetNetConnectMode(int& mode)
{
    // Reports the mode as read at start-up or last set, including values other than 0 and 1.
    CMutexGuard guard(m_dataMutex);
    mode = m_net_connect_mode;
    return 0;
}

int CParametersConfig::GetMqttBrokerIP(std::string& address)
{
    CMutexGuard guard(m_dataMutex);
    address = m_mqtt_broker_ip;
    return 0;
}

int CParametersConfig::GetMqttBrokerPort(int& port)
{
    CMutexGuard guard(m_dataMutex);
    port = m_mqtt_broker_port;
    return 0;
}

int CParametersConfig::Get4GSleepTime(int& seconds)
{
    CMutexGuard guard(m_dataMutex);
    // Example: 600 reports 2 and 599 reports 599; the stored value itself stays unchanged.
    seconds = m_4g_sleep_time >= kFourGSleepLimit ? kFourGSleepDefault : m_4g_sleep_time;
    return 0;
}

int CParametersConfig::getFrpOpen()
{
    return Locked(m_frp_open);
}

int CParametersConfig::getHave2640Bin()
{
    return Locked(m_have_2640_bin);
}

int CParametersConfig::GetEthernetOr4GNet()
{
    return Locked(m_ethernet_or_4gnet);
}

int CParametersConfig::Get4GSIMChoiceOrder()
{
    return Locked(m_sim_choice_order);
}

int CParametersConfig::GetAESKeyRequest()
{
    return Locked(m_aes_key_request);
}

int CParametersConfig::GetRestKyvTimes()
{
    return static_cast<int>(Locked(m_rest_kyv_times));
}

int CParametersConfig::GetSystemRestartFlag()
{
    return static_cast<int>(Locked(m_system_restart_flag));
}

uint32_t CParametersConfig::GetSocketConnectIDBase()
{
    return Locked(m_socket_connect_id_base);
}

// ---------------------------------------------------------------- persisted network and MQTT settings

void CParametersConfig::ConfirmEthernetOr4GNet(signed char policy, signed char simOrder)
{
    // A policy above 2 is stored as 1; 0, 1 and 2 are kept.
    const int kHighestPolicy = 2;
    int stored = 0;
    {
        CMutexGuard guard(m_dataMutex);
        m_ethernet_or_4gnet = static_cast<uint8_t>(policy > kHighestPolicy ? 1 : policy);
        m_sim_choice_order = simOrder;
        stored = m_ethernet_or_4gnet;
    }
    WriteConfigNumber("EthernetOr4GNet", stored);
    WriteConfigNumber("SIMChoseOrder", simOrder);
    // The SIM order is printed through its byte, so -1 shows FF.
    printf("%sEthernetOr4GNet: %2X, Sim Chose: %2X\n", kInfoPrefix, static_cast<unsigned>(stored),
           static_cast<unsigned>(static_cast<unsigned char>(simOrder)));
    fflush(stdout);
}

void CParametersConfig::ConfirmRestKyvTimes(uint32_t count)
{
    // This confirm persists first and updates memory after, so a reader can briefly see the old
    // count after uci already holds the new one.
    WriteConfigNumber("RestKyvTimes", static_cast<int>(count));
    CMutexGuard guard(m_dataMutex);
    m_rest_kyv_times = count;
}

int CParametersConfig::SetSystemRestartFlag(uint32_t count)
{
    // Returns the uci set result; memory is updated whatever that result is.
    const int result = WriteConfigNumber("SysRestart", static_cast<int>(count));
    CMutexGuard guard(m_dataMutex);
    m_system_restart_flag = count;
    return result;
}

// Memory first, then uci, then a console line with the new value.
int CParametersConfig::SetAESKeyRequest(unsigned char value)
{
    {
        CMutexGuard guard(m_dataMutex);
        m_aes_key_request = value;
    }
    WriteConfigNumber("AESEncryptEnableValue", value);
    PrintInfo("SetAESEncryptEnableValue: " + std::to_string(value));
    return 0;
}

// Updates the live address and persists it; there is no pending copy or confirm for MQTT settings.
int CParametersConfig::SetMqttBrokerIP(const std::string& address)
{
    {
        CMutexGuard guard(m_dataMutex);
        m_mqtt_broker_ip = address;
    }
    WriteConfigUnit(kUciMqttBrokerIP, address);
    return 0;
}

int CParametersConfig::SetMqttBrokerPort(uint32_t port)
{
    {
        CMutexGuard guard(m_dataMutex);
        // Ports above INT32_MAX become negative when cast to the signed member.
        m_mqtt_broker_port = static_cast<int32_t>(port);
    }
    WriteConfigNumber(kUciMqttBrokerPort, static_cast<int>(port));
    return 0;
}

// Any mode is stored and persisted; the 0-or-1 check happens only in ReadMqttParas at the next
// start-up.
int CParametersConfig::SetNetConnectMode(int mode)
{
    {
        CMutexGuard guard(m_dataMutex);
        m_net_connect_mode = mode;
    }
    WriteConfigNumber(kUciNetConnectMode, mode);
    return 0;
}

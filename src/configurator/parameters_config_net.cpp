// The store's network side: interface addresses, Ethernet/4G switching, the
// modem type and the AT dialogue. Commands, waits and dialogues run without
// the store's lock; members change under it, briefly.
#include "configurator/parameters_config.h"

#include "configurator/config_protocol.h"
#include "configurator/modem_at.h"
#include "util/board.h"
#include "util/console.h"
#include "util/data_convert_util.h"
#include "util/logger.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Constant pipelines (no outside text): the BusyBox ifconfig's "inet addr:"
// field of each interface.
const char* const kEthernetAddressPipeline =
    "ifconfig eth0.2 |grep inet| sed -n '1p'|awk '{print $2}'|awk -F ':' '{print $2}'";
// ReadInterfaceAddress picks this pipeline when the stored modem type is Cat1. The Cat4 pipeline
// below reads wwan0 instead, and Ethernet reads eth0.2.
const char* const kCat1AddressPipeline =
    "ifconfig usb0 |grep inet| sed -n '1p'|awk '{print $2}'|awk -F ':' '{print $2}'";
const char* const kCat4AddressPipeline =
    "ifconfig wwan0 |grep inet| sed -n '1p'|awk '{print $2}'|awk -F ':' '{print $2}'";
// An address text is at most 15 characters; a longer first line is no address.
const size_t kAddressTextMax = 19;
// InterfaceTest keeps at most this many characters of the ifconfig output before it drops the last
// character and compares the start with the interface name.
const size_t kInterfaceTestMax = 1023;

const char* const kNetworkScript = "/etc/init.d/network";
const int kGpioSimSelect = 6; // 0 card 1, 1 card 2
const int kGpioModemPower = 3;
// Default pauses for ModemRestart are 1000 ms after selecting the card and 3000 ms with the power
// line low, so a full restart blocks for about 4 s. Restart1Short uses 100 ms for both, about 200
// ms.
const uint32_t kSelectPauseMs = 1000;
const uint32_t kPowerOffMs = 3000;
const uint32_t kShortPauseMs = 100;
// cheakSIMType tries the Cat4 interface up to this many times, then the Cat1 interface up to this
// many times.
const int kSimTypeTries = 2;

// m_now_using_net holds 0 for Ethernet, 1 for card 1's 4G and 2 for card 2's 4G, as set by
// GoToCard1/GoToCard2 and NetOfCard.
const uint8_t kNetEthernet = 0;
// Policy values come from m_ethernet_or_4gnet. Any policy other than 2 makes AutoSwitchNetMode
// return without switching.
const int kPolicyEthernetOnly = 1;
const int kPolicyEthernetFirst = 2;

// ApplySwitchRow appends each applied row's suffix to this prefix.
const char* const kSwitchPrefix = "\n<INFO>\t<Configurator>\tIn AutoSwitchNetMode  EtherNetPriorityMode SIM choice ";

uint8_t NetOfCard(uint8_t card)
{
    // Card 1 maps to net 1. Every other card number, including 0, maps to net 2.
    return card == 1 ? 1 : 2;
}

bool AnyByte(const unsigned char* address)
{
    return (address[0] | address[1] | address[2] | address[3]) != 0;
}

// "ifconfig <iface>" prints the interface's block when it exists.
int InterfaceTest(const char* iface)
{
    // ReadOutput's status is ignored here. Only the text decides the result, so an empty output
    // gives -1.
    std::string output;
    CBoard::ReadOutput({"ifconfig", iface}, output);
    // The output is capped at 1023 characters, and then its final character (the trailing newline,
    // when present) is removed.
    output.resize(std::min(output.size(), kInterfaceTestMax));
    if (!output.empty())
    {
        output.pop_back();
    }
    const size_t name = std::strlen(iface);
    // The interface exists when the output is longer than its name and starts with it. For
    // example, "wwan0     Link encap..." starts with "wwan0" and gives 1.
    return output.size() > name && output.compare(0, name, iface) == 0 ? 1 : -1;
}

} // namespace

// ---------------------------------------------------------------- switching table

enum class SwitchAction
{
    End,
    GoToCard1,
    GoToCard2,
    Qcrm1,
    Qcrm2,
    Read4GAddress, // Init4GLanIp into the store, then the protocol's InitIP
    SetReset4G,
    NetworkRestart,
    Restart1,
    Restart1Short, // 100 ms and 100 ms
    Restart2,
};

// order is the SIM choice order, inUse is the net in use when switching starts, and ethernet is
// the Ethernet outcome the row covers. Actions run in order. Rows with fewer than five actions
// have their remaining slots value-initialised to 0, which is End, so the run stops there.
struct CParametersConfig::SSwitchRow
{
    // AutoSwitchNetMode maps order 1 to 0 before the lookup, so rows never hold 1.
    int order; // 0 (also for 1), 2 or 3
    uint8_t inUse;
    EthernetState ethernet;
    const char* suffix;
    const char* debug; // Debug line, nullptr for none
    SwitchAction actions[5];
};

using A = SwitchAction;

// The Ethernet column is the result of CheckIsUsingEtherNet, asked only in
// rows that need it (and that has already switched to Ethernet when it is up).
const CParametersConfig::SSwitchRow CParametersConfig::kSwitchRows[] = {
    {0, 0, EthernetState::NotAsked, "both 2cards UsingEtherNet->Using4GNetCard1!!!", nullptr,
     {A::GoToCard1, A::Qcrm1, A::Read4GAddress}},
    {0, 1, EthernetState::Down, "both 2cards Using4GNetCard1->Using4GNetCard2!!!", nullptr, {A::GoToCard2, A::Qcrm2, A::SetReset4G}},
    {0, 1, EthernetState::Up, "both 2cards Using4GNetCard1->Using4GNetCard2, but EtherNet is on , do Nothing", nullptr,
     {A::Restart1}},
    {0, 2, EthernetState::Down, "both 2cards Using4GNetCard2->Using4GNetCard1 EtherNet is not work!!!", nullptr,
     {A::GoToCard1, A::SetReset4G, A::NetworkRestart, A::Restart1}},
    {0, 2, EthernetState::Up, "both 2cards Using4GNetCard2->UsingEtherNet!!!", nullptr, {A::Restart1}},
    {2, 0, EthernetState::NotAsked, "only card1 UsingEtherNet->Using4GNetCard1!!!", nullptr,
     {A::GoToCard1, A::Qcrm1, A::Read4GAddress}},
    {2, 1, EthernetState::Down, "only card1 Using4GNetCard1->Using4GNetCard1 EtherNet is not work!!!",
     "------------------>restart 4G444", {A::GoToCard1, A::SetReset4G, A::NetworkRestart, A::Restart1}},
    {2, 1, EthernetState::Up, "only card1 Using4GNetCard1->UsingEtherNet!!!", "------------------>restart 4G555",
     {A::Restart1Short}},
    {2, 2, EthernetState::Down, "only card1 Using4GNetCard2->Using4GNetCard1 EtherNet is not work!!!", nullptr,
     {A::GoToCard1, A::SetReset4G, A::NetworkRestart, A::Restart1}},
    {2, 2, EthernetState::Up, "only card1 Using4GNetCard2->UsingEtherNet!!!", "------------------>restart 4G777", {A::Restart1}},
    {3, 0, EthernetState::NotAsked, "only card2 UsingEtherNet->Using4GNetCard2!!!", nullptr,
     {A::GoToCard2, A::Qcrm2, A::SetReset4G}},
    {3, 1, EthernetState::Down, "only card2 Using4GNetCard1->Using4GNetCard2 EtherNet is not work!!!", nullptr,
     {A::GoToCard2, A::Qcrm2, A::SetReset4G}},
    {3, 1, EthernetState::Up, "only card2 Using4GNetCard1->UsingEtherNet!!!", "------------------>restart 4G888", {A::Restart2}},
    {3, 2, EthernetState::Down, "only card2 Using4GNetCard2->Using4GNetCard2 EtherNet is not work!!!", nullptr,
     {A::GoToCard2, A::Qcrm2, A::SetReset4G}},
    {3, 2, EthernetState::Up, "only card2 Using4GNetCard2->UsingEtherNet!!!", "------------------>restart 4G999", {A::Restart2}},
};

// Scans the rows linearly and returns the first match, or nullptr for a pair that is not listed,
// such as order 2 with inUse 3. With an Up/Down query, a row whose own ethernet is NotAsked also
// matches. For example, (3, 1, Up) skips the (3, 1, Down) row and returns the Restart2 row.
const CParametersConfig::SSwitchRow* CParametersConfig::FindSwitchRow(int order, uint8_t inUse,
                                                                    EthernetState ethernet)
{
    for (const auto& row : kSwitchRows)
    {
        // NotAsked finds the pair's first row: it tells whether Ethernet is asked.
        if (row.order == order && row.inUse == inUse &&
            (ethernet == EthernetState::NotAsked || row.ethernet == ethernet ||
             row.ethernet == EthernetState::NotAsked))
        {
            return &row;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------- addresses

int CParametersConfig::ReadInterfaceAddress(NetRead which, std::string& text)
{
    // Cleared first, so a -1 return leaves text empty.
    text.clear();
    const char* pipeline = kEthernetAddressPipeline;
    if (which == NetRead::FourG)
    {
        // Reads the stored type only and does not run detection. Without a detected Cat1/Cat4
        // modem it returns -1 and runs no shell.
        const int type = Locked(m_sim_type);
        if (type != kModemCat1 && type != kModemCat4)
        {
            return -1;
        }
        pipeline = type == kModemCat1 ? kCat1AddressPipeline : kCat4AddressPipeline;
    }
    std::string output;
    CBoard::ReadFixedShell(pipeline, output);
    // Only the first line is kept. Text longer than 19 characters is discarded, yet the result is
    // still 0, so callers judge success by the parsed bytes.
    text = output.substr(0, output.find('\n'));
    if (text.size() > kAddressTextMax)
    {
        text.clear();
    }
    return 0;
}

// Copies sizeof(m_lan_ip_array) bytes from address, so the caller's buffer must hold at least that
// many.
void CParametersConfig::AdoptLanAddress(const unsigned char* address, const std::string& text)
{
    CMutexGuard guard(m_dataMutex);
    std::memcpy(m_lan_ip_array, address, sizeof(m_lan_ip_array));
    m_lan_ip_text = text;
    // The protocol object's lock is a leaf: taken here so both copies agree.
    m_config_protocol->InitIP(m_lan_ip_array);
}

// Success needs a nonzero first byte. It then marks the IP as initialised and switches the net in
// use to Ethernet. The Ethernet frp flag changes only while frp is open. On failure the store's
// address is left for RefreshLanIp to overwrite.
int CParametersConfig::InitLanIp(unsigned char* address, std::string& text)
{
    ReadInterfaceAddress(NetRead::Ethernet, text);
    std::memset(address, 0, 4);
    CDataConvertUtil::IpStrToBytes(text, address);
    const bool frp = getFrpOpen() == 1;
    int result = -1;
    if (address[0] != 0)
    {
        {
            CMutexGuard guard(m_dataMutex);
            m_ip_init_flag = 1;
            m_frp_network_flag_ethernet = frp ? 1 : m_frp_network_flag_ethernet;
            m_now_using_net = kNetEthernet;
        }
        AdoptLanAddress(address, text);
        PrintInfo("Lan ip is: " + Logger::Escape(text));
        result = 0;
    }
    else
    {
        {
            CMutexGuard guard(m_dataMutex);
            m_ip_init_flag = 0;
            m_frp_network_flag_ethernet = frp ? 0 : m_frp_network_flag_ethernet;
        }
        PrintInfo("Lan ip is Empty will get again after 10s");
    }
    KYV_LOG_DEBUG("------------------------->%d", result);
    return result;
}

// When no modem type is known, it returns -1 before zeroing address, so the caller's buffer keeps
// what it held.
int CParametersConfig::Init4GLanIp(unsigned char* address, std::string& text)
{
    if (ReadInterfaceAddress(NetRead::FourG, text) != 0)
    {
        return -1;
    }
    KYV_LOG_DEBUG("------------------->" + Logger::Escape(text));
    std::memset(address, 0, 4);
    CDataConvertUtil::IpStrToBytes(text, address);
    return Settle4GRead(address[0] != 0, address, text, "4G Lan ip is: ",
                        "4G Lan ip is Empty will get again after 10s");
}

// Shared by Init4GLanIp and CheckIsUsing4GNet. The IP init flag follows found both ways, and the
// 4G frp flag follows it only while frp is open.
int CParametersConfig::Settle4GRead(bool found, const unsigned char* address, const std::string& text,
                                    const char* foundLine, const char* emptyLine)
{
    const bool frp = getFrpOpen() == 1;
    {
        CMutexGuard guard(m_dataMutex);
        m_ip_init_flag = found ? 1 : 0;
        m_frp_network_flag_4g = frp ? (found ? 1 : 0) : m_frp_network_flag_4g;
        if (found)
        {
            // The net in use follows the current card. For example, card 1 gives net 1, and card 2
            // or an unset 0 gives net 2.
            m_now_using_net = NetOfCard(m_now_using_card_number);
        }
    }
    if (!found)
    {
        PrintInfo(emptyLine);
        return -1;
    }
    AdoptLanAddress(address, text);
    PrintInfo(foundLine + Logger::Escape(text));
    return 0;
}

// The store's own address follows every read, so a failed one leaves a first
// byte of 0 (no address) for the IP check.
int CParametersConfig::RefreshLanIp()
{
    // Zeroed so a failed read adopts an address whose first byte is 0.
    unsigned char address[4] = {};
    std::string text;
    const int result = InitLanIp(address, text);
    if (result != 0)
    {
        AdoptLanAddress(address, text);
    }
    return result;
}

int CParametersConfig::Refresh4GLanIp()
{
    unsigned char address[4] = {};
    std::string text;
    const int result = Init4GLanIp(address, text);
    // With no modem type, the read stopped before touching the interface, so the store keeps its
    // previous address.
    if (result != 0 && Locked(m_sim_type) != kModemNone)
    {
        AdoptLanAddress(address, text);
    }
    return result;
}

// Always returns 0. An Ethernet failure falls back to the 4G check, which may move the net in use
// to a card's net.
int CParametersConfig::InitIP()
{
    if (Locked(m_now_using_net) == kNetEthernet)
    {
        if (RefreshLanIp() < 0)
        {
            CheckIsUsing4GNet();
        }
    }
    else
    {
        Refresh4GLanIp();
    }
    return 0;
}

// First checks Ethernet without power-cycling the modem, which may switch the net in use to
// Ethernet. It returns RefreshLanIp's result on Ethernet and 0 on 4G whatever the 4G read gave.
int CParametersConfig::InitMqttIP()
{
    CheckIsUsingEtherNetNoReset4G();
    if (Locked(m_now_using_net) == kNetEthernet)
    {
        const int result = RefreshLanIp();
        if (result < 0)
        {
            CheckIsUsing4GNet();
        }
        return result;
    }
    Refresh4GLanIp();
    return 0;
}

// Unlike InitLanIp, any nonzero byte counts as an address. On failure, the message is printed only
// while frp is open.
int CParametersConfig::CheckEthernet(bool restartModem)
{
    unsigned char address[4] = {};
    std::string text;
    ReadInterfaceAddress(NetRead::Ethernet, text);
    CDataConvertUtil::IpStrToBytes(text, address);
    const bool frp = getFrpOpen() == 1;
    if (!AnyByte(address))
    {
        {
            CMutexGuard guard(m_dataMutex);
            m_ip_init_flag = 0;
            m_frp_network_flag_ethernet = frp ? 0 : m_frp_network_flag_ethernet;
        }
        if (frp)
        {
            PrintInfo("CheckIsUsingEtherNet ret = -1, Lan ip is Empty will get again after 10s");
        }
        return -1;
    }
    uint8_t was = kNetEthernet;
    {
        CMutexGuard guard(m_dataMutex);
        m_ip_init_flag = 1;
        // On success the Ethernet frp flag is set whether or not frp is open.
        m_frp_network_flag_ethernet = 1;
        was = m_now_using_net;
    }
    AdoptLanAddress(address, text);
    // Leaving a card's net power-cycles the modem on that same card before the switch. For
    // example, was 2 drives the select line to 1, waits 1 s, holds power low 3 s, then raises it.
    // The net becomes Ethernet only after that, since ModemRestart runs without the lock.
    if (restartModem && (was == 1 || was == 2))
    {
        ModemRestart(was, kSelectPauseMs, kPowerOffMs);
    }
    {
        CMutexGuard guard(m_dataMutex);
        m_now_using_net = kNetEthernet;
    }
    PrintInfo("CheckIsUsingEtherNet ret = 0 Change using net to EtherNet Lan ip is: " + Logger::Escape(text));
    return 0;
}

int CParametersConfig::CheckIsUsingEtherNet()
{
    return CheckEthernet(true);
}

int CParametersConfig::CheckIsUsingEtherNetNoReset4G()
{
    return CheckEthernet(false);
}

int CParametersConfig::CheckIsUsing4GNet()
{
    unsigned char address[4] = {};
    std::string text;
    // Returns -1 without changing any flag when no modem type is known.
    if (ReadInterfaceAddress(NetRead::FourG, text) != 0)
    {
        return -1;
    }
    CDataConvertUtil::IpStrToBytes(text, address);
    return Settle4GRead(AnyByte(address), address, text,
                        "CheckIsUsing4GNet ret = 0 Change using net to 4GNet Lan ip is: ",
                        "CheckIsUsing4GNet ret = -1, 4GNet Lan ip is Empty will get again after 10s");
}

// ---------------------------------------------------------------- switching

void CParametersConfig::ModemRestart(unsigned char card, uint32_t selectMs, uint32_t powerMs)
{
    CBoard::WriteGpio(kGpioSimSelect, card == 1 ? 0 : 1);
    CBoard::SleepMs(selectMs);
    CBoard::WriteGpio(kGpioModemPower, 0);
    CBoard::SleepMs(powerMs);
    CBoard::WriteGpio(kGpioModemPower, 1);
}

void CParametersConfig::NetworkRestart()
{
    CBoard::Run({CBoard::Path(kNetworkScript), "restart"});
}

// Always returns 0. The network script restarts before any dialling.
int CParametersConfig::QcrmCall(unsigned char card)
{
    NetworkRestart();
    if (card != 1)
    {
        // Card 2 dials later: the caller marks the modem for the 4G check.
        ModemRestart(2, kSelectPauseMs, kPowerOffMs);
        return 0;
    }
    // Card 1 is only selected here without a power cycle. Its dial then depends on the modem type;
    // any type other than Cat1 and Cat4 does nothing more.
    CBoard::WriteGpio(kGpioSimSelect, 0);
    const int type = getSIMType();
    if (type == kModemCat1)
    {
        Read4GInfoFromSIM(ModemCommand::kDialMode, 1);
        CBoard::Run({"udhcpc", "-i", "usb0", "-n", "-q"});
    }
    else if (type == kModemCat4)
    {
        // Only a data-call result of 1 leads to a DHCP request on wwan0, run through my_system so
        // its first output line is logged.
        if (Read4GInfoFromSIM(ModemCommand::kDataCall, card) == 1)
        {
            CConsoleOut::Write("\n<INFO>\t<Configurator>\tQcrmCall success, execute udhcpc -i wwan0 -n -q\n");
            my_system({"udhcpc", "-i", "wwan0", "-n", "-q"});
        }
        else
        {
            CConsoleOut::Write("\n<INFO>\t<Configurator>\tQcrmCall failed, no execute udhcpc -i wwan0\n");
        }
    }
    return 0;
}

// Prints the row's line, then runs its actions in order until End or the fifth slot. No action
// reports a status, so a failed dial does not stop the later steps.
void CParametersConfig::ApplySwitchRow(const SSwitchRow& row)
{
    CConsoleOut::Write(std::string(kSwitchPrefix) + row.suffix);
    if (row.debug != nullptr)
    {
        KYV_LOG_DEBUG(std::string(row.debug));
    }
    for (SwitchAction action : row.actions)
    {
        switch (action)
        {
        case SwitchAction::End:
            return;
        case SwitchAction::GoToCard1:
        case SwitchAction::GoToCard2:
        {
            // Moving to a card sets both the net in use and the card number, so NetOfCard and Card
            // agree afterwards.
            const uint8_t card = action == SwitchAction::GoToCard1 ? 1 : 2;
            CMutexGuard guard(m_dataMutex);
            m_now_using_net = card;
            m_now_using_card_number = card;
            break;
        }
        case SwitchAction::Qcrm1:
            QcrmCall(1);
            break;
        case SwitchAction::Qcrm2:
            QcrmCall(2);
            break;
        case SwitchAction::Read4GAddress:
            // Passes the store's current address to the protocol again, even when Refresh4GLanIp
            // left it unchanged because no modem type was known.
            Refresh4GLanIp();
            {
                CMutexGuard guard(m_dataMutex);
                m_config_protocol->InitIP(m_lan_ip_array);
            }
            break;
        case SwitchAction::SetReset4G:
        {
            CMutexGuard guard(m_dataMutex);
            // Only raises the flag; CheckIsReset4GMode reports it and ClearIsReset4GMode lowers
            // it.
            m_is_reset_4g_mode = 1;
            break;
        }
        case SwitchAction::NetworkRestart:
            NetworkRestart();
            break;
        case SwitchAction::Restart1:
            ModemRestart(1, kSelectPauseMs, kPowerOffMs);
            break;
        case SwitchAction::Restart1Short:
            ModemRestart(1, kShortPauseMs, kShortPauseMs);
            break;
        case SwitchAction::Restart2:
            ModemRestart(2, kSelectPauseMs, kPowerOffMs);
            break;
        }
    }
}

int CParametersConfig::AutoSwitchNetMode()
{
    int policy = 0;
    int order = 0;
    uint8_t inUse = 0;
    {
        // Policy, order and net in use are read under one lock hold so they belong to the same
        // moment.
        CMutexGuard guard(m_dataMutex);
        policy = m_ethernet_or_4gnet;
        order = m_sim_choice_order;
        inUse = m_now_using_net;
    }
    KYV_LOG_DEBUG("m_ethernet_or_4gnet = %d,m_sim_choice_order = %d,m_now_using_net = %d,", policy, order,
                  static_cast<int>(inUse));
    if (policy == kPolicyEthernetOnly)
    {
        CConsoleOut::Write(
            "\n<INFO>\t<Configurator>\tIn AutoSwitchNetMode Only EtherNet Mode, So do not need switch to 4G!!!");
        // Returns the net in use as a small signed number: 0 for Ethernet, 1 or 2 for a card.
        return static_cast<int8_t>(Locked(m_now_using_net));
    }
    if (policy != kPolicyEthernetFirst)
    {
        return static_cast<int8_t>(Locked(m_now_using_net));
    }
    CConsoleOut::Write("\n<INFO>\t<Configurator>\tIn AutoSwitchNetMode EtherNetPriority!!!");
    // Modem detection may run here and block while interfaces are probed.
    if (getSIMType() == kModemCat1)
    {
        // The Cat1 modem has one usable card; not persisted.
        CMutexGuard guard(m_dataMutex);
        m_sim_choice_order = 2;
        order = 2;
    }
    // Order 1 shares the order-0 ("both cards") rows.
    const int rowOrder = order == 1 ? 0 : order;
    const SSwitchRow* row = FindSwitchRow(rowOrder, inUse, EthernetState::NotAsked);
    // A row with an Up/Down column means this pair depends on Ethernet, so Ethernet is checked,
    // and then the row for the outcome is looked up. For example, order 0 with inUse 1 first finds
    // the Down row; if Ethernet is up, CheckIsUsingEtherNet has already restarted the modem on
    // card 1 and switched to Ethernet, and the Up row runs Restart1.
    if (row != nullptr && row->ethernet != EthernetState::NotAsked)
    {
        const EthernetState ethernet = CheckIsUsingEtherNet() == 0 ? EthernetState::Up : EthernetState::Down;
        row = FindSwitchRow(rowOrder, inUse, ethernet);
    }
    if (row != nullptr)
    {
        ApplySwitchRow(*row);
    }
    return static_cast<int8_t>(Locked(m_now_using_net));
}

// ---------------------------------------------------------------- modem

void CParametersConfig::cheakSIMType()
{
    // Cat4 is tried before Cat1. If neither interface exists the type stays none, and getSIMType
    // repeats detection on its next call.
    int type = kModemNone;
    for (int i = 0; i < kSimTypeTries && type == kModemNone; ++i)
    {
        type = cheack4GInfoFromSIM_ByCat4("") == 1 ? kModemCat4 : kModemNone;
    }
    for (int i = 0; i < kSimTypeTries && type == kModemNone; ++i)
    {
        type = cheack4GInfoFromSIM_ByCat1("") == 1 ? kModemCat1 : kModemNone;
    }
    {
        CMutexGuard guard(m_dataMutex);
        m_sim_type = type;
    }
    KYV_LOG_DEBUG("simtype : %d", type);
}

// The argument is ignored. The result is 1 when usb0 exists and -1 otherwise.
int CParametersConfig::cheack4GInfoFromSIM_ByCat1(const std::string&)
{
    return InterfaceTest("usb0");
}

int CParametersConfig::cheack4GInfoFromSIM_ByCat4(const std::string&)
{
    return InterfaceTest("wwan0");
}

int CParametersConfig::getSIMType()
{
    // Detection runs only while no modem is known, so a found type is kept for later calls.
    if (Locked(m_sim_type) == kModemNone)
    {
        cheakSIMType();
    }
    const int type = Locked(m_sim_type);
    KYV_LOG_DEBUG("simtype : %d", type);
    return type;
}

int CParametersConfig::is_final_result(const char* line)
{
    return CModemAt::IsFinalResult(line);
}

// Any card number other than 1, including 0, selects card 2.
CParametersConfig::SSimCard& CParametersConfig::Card(unsigned char card)
{
    return card == 1 ? m_sim1 : m_sim2;
}

// Returns 0 without sending anything when no modem type is found, and otherwise returns
// CModemAt::Run's result.
int CParametersConfig::Read4GInfoFromSIM(const std::string& command, unsigned char card)
{
    const int type = getSIMType();
    if (type == kModemCat4)
    {
        return Read4GInfoFromSIM_ByCat4(command, card);
    }
    if (type == kModemCat1)
    {
        return Read4GInfoFromSIM_ByCat1(command, card);
    }
    return 0;
}

namespace {

// What a recognised line leaves in the card's members.
template <typename Card>
void StoreLine(Card& sim, const SModemLine& line)
{
    // Only recognised line kinds change the card. onOffFlag is set to 1 here and nothing in this
    // switch sets it back.
    switch (line.kind)
    {
    case SModemLine::kCardReady:
        sim.onOffFlag = 1;
        break;
    case SModemLine::kSignal:
        sim.rssi = line.rssi;
        break;
    case SModemLine::kIccid:
        sim.operatorCode = line.operatorCode;
        // The stored length is what Get4GInfoICCID later copies and returns.
        sim.iccidLength = static_cast<int32_t>(line.iccid.size());
        std::copy(line.iccid.begin(), line.iccid.end(), sim.iccid.begin());
        break;
    case SModemLine::kNetMode:
        sim.cnsmod = line.netMode;
        break;
    default:
        break;
    }
}

} // namespace

int CParametersConfig::Read4GInfoFromSIM_ByCat1(const std::string& command, unsigned char card)
{
    // Each recognised line takes the store's lock only while it is stored, so the dialogue itself
    // runs unlocked and the card is chosen by the captured number.
    return CModemAt::Run(kModemCat1, command, card, [this, card](const SModemLine& line) {
        CMutexGuard guard(m_dataMutex);
        StoreLine(Card(card), line);
    });
}

int CParametersConfig::Read4GInfoFromSIM_ByCat4(const std::string& command, unsigned char card)
{
    return CModemAt::Run(kModemCat4, command, card, [this, card](const SModemLine& line) {
        CMutexGuard guard(m_dataMutex);
        StoreLine(Card(card), line);
    });
}

int CParametersConfig::my_system(const std::vector<std::string>& argv)
{
    std::string command;
    for (const std::string& arg : argv)
    {
        // The joined text only labels messages; the argument vector is what gets run.
        command += (command.empty() ? "" : " ") + arg;
    }
    std::string output;
    // Counts as failed only when ReadOutput reports an error and gave no output at all; otherwise
    // the result is 0.
    if (CBoard::ReadOutput(argv, output) < 0 && output.empty())
    {
        fprintf(stderr, "popen fiailed！: cannot start %s\n", command.c_str());
        return -1;
    }
    const size_t kFirstLineMax = 1023;
    // Without a newline, find gives npos and min caps the line at 1023 characters.
    std::string line = output.substr(0, std::min(output.find('\n'), kFirstLineMax));
    if (!output.empty())
    {
        printf("\nCommand[%s] log[%s]\r\n\n", command.c_str(), Logger::Escape(line).c_str());
        fflush(stdout);
    }
    return 0;
}

// ---------------------------------------------------------------- SIM card values and flags

int CParametersConfig::Get4GInfoCardOnOffFlag(unsigned char card)
{
    CMutexGuard guard(m_dataMutex);
    return Card(card).onOffFlag;
}

int CParametersConfig::Get4GInfoRSSI(unsigned char card)
{
    CMutexGuard guard(m_dataMutex);
    return Card(card).rssi;
}

int CParametersConfig::GetCNSMODValue(unsigned char card)
{
    CMutexGuard guard(m_dataMutex);
    return static_cast<int>(Card(card).cnsmod);
}

int CParametersConfig::Get4GInfoICCID(unsigned char card, char* iccid, char* operatorCode)
{
    CMutexGuard guard(m_dataMutex);
    const SSimCard& sim = Card(card);
    // Copies iccidLength characters without adding a terminator, so the caller's buffer needs room
    // for them and must use the returned length.
    std::copy(sim.iccid.begin(), sim.iccid.begin() + sim.iccidLength, iccid);
    *operatorCode = static_cast<char>(sim.operatorCode);
    return sim.iccidLength;
}

int CParametersConfig::Get4GNowUsingCardNumber()
{
    return Locked(m_now_using_card_number);
}

int CParametersConfig::GetUsingNetMode()
{
    return Locked(m_now_using_net);
}

int CParametersConfig::Set4GNowUsingCardNumber(char card)
{
    CMutexGuard guard(m_dataMutex);
    // Changes only the card number; the net in use stays as it was until a switch or a 4G read
    // sets it.
    m_now_using_card_number = static_cast<uint8_t>(card);
    return 0;
}

int CParametersConfig::setCheckIsReset4gMode(int mode)
{
    CMutexGuard guard(m_dataMutex);
    m_is_reset_4g_mode = static_cast<int8_t>(mode);
    // Returns the stored value after narrowing to int8_t, not the argument itself.
    return m_is_reset_4g_mode;
}

int CParametersConfig::CheckIsReset4GMode()
{
    return Locked(m_is_reset_4g_mode);
}

// Lowers the reset flag, rereads the 4G address, and then passes the store's address to the
// protocol under the lock, so the protocol sees it even when the read left it unchanged.
void CParametersConfig::ClearIsReset4GMode()
{
    {
        CMutexGuard guard(m_dataMutex);
        m_is_reset_4g_mode = 0;
    }
    Refresh4GLanIp();
    CMutexGuard guard(m_dataMutex);
    m_config_protocol->InitIP(m_lan_ip_array);
}

int CParametersConfig::GetIPInitFlag()
{
    return Locked(m_ip_init_flag);
}

int CParametersConfig::GetFrpNetworkFlag()
{
    CMutexGuard guard(m_dataMutex);
    // Reports 1 when either the Ethernet or the 4G frp flag is set.
    return (m_frp_network_flag_ethernet != 0 || m_frp_network_flag_4g != 0) ? 1 : 0;
}

int CParametersConfig::SetOuterOrInnerHeart(char selector)
{
    CMutexGuard guard(m_dataMutex);
    // The selector is stored as int8_t and returned as is by GetOuterOrInnerHeart.
    m_outer_or_inner_heart = static_cast<int8_t>(selector);
    return 0;
}

int CParametersConfig::GetOuterOrInnerHeart()
{
    return Locked(m_outer_or_inner_heart);
}

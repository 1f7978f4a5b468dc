// Interface addresses, start-up, address refreshes and the Ethernet/4G
// switching step against the stand-in board and a simulated modem.
#include "configurator/network_fixture.h"

#include "configurator/parameters_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using kyvtest::CaptureOutput;
using kyvtest::NetBoard;
using kyvtest::UciLine;
using kyvtest::WriteUciStore;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Not;

using Address = std::array<unsigned char, 4>;

// Copies the store's four address bytes into an array so tests can compare them in one step; the
// failure cases expect all four to be zero.
Address LanIp(CParametersConfig& store)
{
    Address address{};
    store.GetLanIp(address.data());
    return address;
}

// Makes the store find the Cat4 (4) or Cat1 (1) modem with `address` on its interface.
void FindModem(NetBoard& net, CParametersConfig& store, int type, const std::string& address)
{
    // Cat4 (4) puts the address on wwan0, any other type on usb0; getSIMType must then report that
    // type, and its output is dropped.
    net.Interface(type == 4 ? "wwan0" : "usb0", address);
    CaptureOutput([&] { EXPECT_EQ(store.getSIMType(), type); });
}

// Puts the store on 4G card `card` through a successful 4G read.
void UseCard(CParametersConfig& store, int card)
{
    // The card number is set first, then a successful 4G read makes the store's net mode equal
    // that card, 1 or 2, which the ASSERT checks.
    store.Set4GNowUsingCardNumber(static_cast<char>(card));
    CaptureOutput([&] { EXPECT_EQ(store.CheckIsUsing4GNet(), 0); });
    ASSERT_EQ(store.GetUsingNetMode(), card);
}

// Builds one expected trace entry: a wait of ms with the two lines' values at that moment, where
// "-" means not written since ClearGpio.
std::string Sleep(int ms, const char* gpio6, const char* gpio3)
{
    return "sleep " + std::to_string(ms) + " gpio6=" + gpio6 + " gpio3=" + gpio3;
}

// ------------------------------------------------------------ start-up

TEST(NetworkStartup, InitReadsMacLanAddressAndStoredSettings)
{
    KYV_REQUIRE_SANDBOX();
    NetBoard net;
    net.Interface("eth0.2", "192.168.8.20");
    // Three settings are written to the board's UCI store before the store is built, so Init finds
    // them.
    WriteUciStore(net.board, {{"SysMqttBrokerIP", "10.0.0.9"}, {"SysHeartBeat", "30"}, {"SysNetConnectMode", "1"}});
    CParametersConfig store;
    const std::string out = CaptureOutput([&] { EXPECT_EQ(store.Init(), 0); });

    EXPECT_EQ(store.GetDeviceMacText(), "024B59560002");
    EXPECT_EQ(LanIp(store), (Address{192, 168, 8, 20}));
    // A read address sets the init flag to 1, and Ethernet (0) is the net in use after start-up.
    EXPECT_EQ(store.GetIPInitFlag(), 1);
    EXPECT_EQ(store.GetUsingNetMode(), 0);
    std::string broker;
    store.GetMqttBrokerIP(broker);
    EXPECT_EQ(broker, "10.0.0.9");
    EXPECT_EQ(store.GetSystemHeartBeat(), 30);
    int mode = -1;
    store.GetNetConnectMode(mode);
    EXPECT_EQ(mode, 1);
    // The address comes before the stored settings.
    const size_t lan = out.find("<INFO>\t<Configurator>\tLan ip is: 192.168.8.20\n");
    ASSERT_NE(lan, std::string::npos);
    EXPECT_LT(out.find("The device mac is: 024B59560002"), lan);
    EXPECT_LT(lan, out.find("SysMqttBrokerIP"));
}

TEST(NetworkStartup, InitWithoutAnEthernetAddressGoesOnWithNone)
{
    NetBoard net;
    // The interface is up with only its IPv6 link address, so there is no IPv4 address to take.
    net.Interface("eth0.2", "");
    CParametersConfig store;
    const std::string out = CaptureOutput([&] { EXPECT_EQ(store.Init(), 0); });
    // Init still returns 0; the address stays zero and the init flag 0, and the output says it
    // will be read again later.
    EXPECT_EQ(LanIp(store)[0], 0);
    EXPECT_EQ(store.GetIPInitFlag(), 0);
    EXPECT_THAT(out, HasSubstr("<INFO>\t<Configurator>\tLan ip is Empty will get again after 10s\n"));
}

// ------------------------------------------------------------ address reads

// What the ifconfig pipeline makes of an interface: only an IPv4 address counts.
TEST(NetworkAddress, EthernetReadTakesTheIpv4AddressOnly)
{
    struct Case
    {
        const char* name;
        const char* address; // nullptr: no such interface
        int result;
        Address bytes;
    } cases[] = {
        {"ipv4", "10.20.30.40", 0, {10, 20, 30, 40}},
        {"ipv6 only", "", -1, {0, 0, 0, 0}},
        {"missing", nullptr, -1, {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        NetBoard net;
        if (c.address != nullptr)
        {
            net.Interface("eth0.2", c.address);
        }
        CParametersConfig store;
        // Prefilled with 9s and "old" to show that a failed read overwrites both with zeros and an
        // empty string.
        Address bytes{9, 9, 9, 9};
        std::string text = "old";
        CaptureOutput([&] { EXPECT_EQ(store.InitLanIp(bytes.data(), text), c.result); });
        EXPECT_EQ(bytes, c.bytes);
        // On success the text is the address as given; otherwise it is empty.
        EXPECT_EQ(text, c.result == 0 ? c.address : "");
        EXPECT_EQ(store.GetIPInitFlag(), c.result == 0 ? 1 : 0);
        // The store keeps the same bytes it handed back.
        EXPECT_EQ(LanIp(store), c.bytes);
    }
}

TEST(NetworkAddress, FourGReadNeedsAKnownModemAndFollowsTheCard)
{
    NetBoard net;
    CParametersConfig store;
    net.Interface("wwan0", "10.64.3.4");
    Address bytes{};
    std::string text;
    // No modem found yet: nothing is run.
    EXPECT_EQ(store.Init4GLanIp(bytes.data(), text), -1);
    EXPECT_TRUE(net.board.Calls().empty());

    FindModem(net, store, 4, "10.64.3.4");
    // With card 2 in use, the successful read sets the net mode to 2, not 1.
    store.Set4GNowUsingCardNumber(2);
    const std::string out = CaptureOutput([&] { EXPECT_EQ(store.Init4GLanIp(bytes.data(), text), 0); });
    EXPECT_EQ(bytes, (Address{10, 64, 3, 4}));
    EXPECT_EQ(store.GetUsingNetMode(), 2);
    EXPECT_EQ(LanIp(store), (Address{10, 64, 3, 4}));
    EXPECT_THAT(out, HasSubstr("<INFO>\t<Configurator>\t4G Lan ip is: 10.64.3.4\n"));
}

TEST(NetworkAddress, FrpNetworkFlagsFollowTheReadsOnlyWithFrpOpen)
{
    NetBoard net;
    WriteUciStore(net.board, {{"SysOpenFrp", "1"}});
    CParametersConfig store;
    // ReadSystemParas loads SysOpenFrp=1, which the flag changes below depend on.
    CaptureOutput([&] { store.ReadSystemParas(); });
    FindModem(net, store, 4, "10.64.3.4");

    // A found modem alone does not set the flag; a successful read does.
    EXPECT_EQ(store.GetFrpNetworkFlag(), 0);
    CaptureOutput([&] { store.CheckIsUsing4GNet(); });
    EXPECT_EQ(store.GetFrpNetworkFlag(), 1) << "the 4G flag alone is enough";
    net.RemoveInterface("wwan0");
    // With wwan0 gone, the read fails with -1, clears the flag and prints that it will try again.
    const std::string out = CaptureOutput([&] { EXPECT_EQ(store.CheckIsUsing4GNet(), -1); });
    EXPECT_EQ(store.GetFrpNetworkFlag(), 0);
    EXPECT_THAT(out, HasSubstr("CheckIsUsing4GNet ret = -1, 4GNet Lan ip is Empty will get again after 10s"));

    net.Interface("eth0.2", "192.168.8.20");
    Address bytes{};
    std::string text;
    CaptureOutput([&] { store.InitLanIp(bytes.data(), text); });
    // A successful Ethernet read sets the flag again.
    EXPECT_EQ(store.GetFrpNetworkFlag(), 1);
}

// ------------------------------------------------------------ refreshes

TEST(NetworkRefresh, InitIPFallsBackTo4GWhenEthernetHasNoAddress)
{
    NetBoard net;
    CParametersConfig store;
    FindModem(net, store, 4, "10.64.3.4");
    // Ethernet is up without an IPv4 address while the Cat4 modem has one.
    net.Interface("eth0.2", "");
    const std::string out = CaptureOutput([&] { EXPECT_EQ(store.InitIP(), 0); });
    // No card was chosen, so the fallback lands on net mode 1.
    EXPECT_EQ(store.GetUsingNetMode(), 1);
    EXPECT_EQ(LanIp(store), (Address{10, 64, 3, 4}));
    EXPECT_THAT(out, HasSubstr("CheckIsUsing4GNet ret = 0 Change using net to 4GNet Lan ip is: 10.64.3.4\n"));

    // On 4G, InitIP reads only the modem's interface.
    net.Interface("wwan0", "10.64.3.5");
    // Restart clears the call log, so only the next InitIP's commands are compared.
    net.Restart();
    CaptureOutput([&] { store.InitIP(); });
    EXPECT_THAT(net.board.Calls(), ElementsAre("ifconfig wwan0"));
    EXPECT_EQ(LanIp(store), (Address{10, 64, 3, 5}));
}

TEST(NetworkRefresh, InitMqttIPReturnsToEthernetWithoutRestartingTheModem)
{
    NetBoard net;
    CParametersConfig store;
    FindModem(net, store, 4, "10.64.3.4");
    // The store is on card 2 when Ethernet comes back.
    UseCard(store, 2);
    net.Interface("eth0.2", "192.168.8.20");
    // Both lines are marked unwritten so the trace shows whether the return to Ethernet touches
    // them.
    net.ClearGpio();
    net.Restart();
    const std::string out = CaptureOutput([&] { EXPECT_EQ(store.InitMqttIP(), 0); });
    EXPECT_EQ(store.GetUsingNetMode(), 0);
    EXPECT_EQ(LanIp(store), (Address{192, 168, 8, 20}));
    // Two Ethernet reads and no wait, network restart or line write: going back to Ethernet leaves
    // the modem and its lines alone.
    EXPECT_THAT(net.Trace(), ElementsAre("ifconfig eth0.2", "ifconfig eth0.2", "end gpio6=- gpio3=-"));
    EXPECT_THAT(out, HasSubstr("CheckIsUsingEtherNet ret = 0 Change using net to EtherNet Lan ip is: 192.168.8.20\n"));

    // Neither network: InitLanIp's -1, and the store's address shows none.
    net.Interface("eth0.2", "");
    net.RemoveInterface("wwan0");
    CaptureOutput([&] { EXPECT_EQ(store.InitMqttIP(), -1); });
    EXPECT_EQ(LanIp(store)[0], 0);
    EXPECT_EQ(store.GetIPInitFlag(), 0);
}

TEST(NetworkRefresh, ClearingTheResetFlagRereadsThe4GAddress)
{
    NetBoard net;
    CParametersConfig store;
    FindModem(net, store, 1, "10.70.0.2");
    // The reset flag set to 1 is cleared by ClearIsReset4GMode, which also reads usb0's address
    // into the store.
    store.setCheckIsReset4gMode(1);
    EXPECT_EQ(store.CheckIsReset4GMode(), 1);
    CaptureOutput([&] { store.ClearIsReset4GMode(); });
    EXPECT_EQ(store.CheckIsReset4GMode(), 0);
    EXPECT_EQ(LanIp(store), (Address{10, 70, 0, 2}));
}

// ------------------------------------------------------------ switching

// Every row of the switching table (and the combinations that switch
// nothing), on a Cat4 modem: the commands, waits and line writes in order,
// the net and card in use afterwards, and the dial.
TEST(NetworkSwitching, AutoSwitchNetModeTable)
{
    // What a switch from Ethernet onto card 1 runs: network restart, a 10 ms and a 500 ms wait
    // with gpio6 at 0 and gpio3 unwritten, the DHCP client on wwan0, then a read of its address.
    const std::vector<std::string> dialCard1 = {
        "network restart", Sleep(10, "0", "-"), Sleep(500, "0", "-"), "udhcpc -i wwan0 -n -q", "ifconfig wwan0",
        "end gpio6=0 gpio3=-"};
    // Nothing run and neither line written.
    const std::vector<std::string> none = {"end gpio6=- gpio3=-"};
    // policy and order go to ConfirmEthernetOr4GNet; inUse is 0 for Ethernet or else the card
    // number; net, card and reset are what the store reports afterwards, and dials says whether
    // the modem must see the dial command.
    struct Row
    {
        int policy;
        int order;
        int inUse;
        bool ethernetUp;
        const char* text; // suffix of the row's console text, "" for none
        std::vector<std::string> trace;
        int net;
        int card;
        int reset;
        bool dials;
    } rows[] = {
        // Ethernet is up but not asked when Ethernet is in use.
        {2, 0, 0, true, "both 2cards UsingEtherNet->Using4GNetCard1!!!", dialCard1, 1, 1, 0, true},
        {2, 1, 0, true, "both 2cards UsingEtherNet->Using4GNetCard1!!!", dialCard1, 1, 1, 0, true},
        {2, 0, 1, false, "both 2cards Using4GNetCard1->Using4GNetCard2!!!",
         {"ifconfig eth0.2", "network restart", Sleep(1000, "1", "-"), Sleep(3000, "1", "0"), "end gpio6=1 gpio3=1"},
         2, 2, 1, false},
        {2, 0, 1, true, "both 2cards Using4GNetCard1->Using4GNetCard2, but EtherNet is on , do Nothing",
         {"ifconfig eth0.2", Sleep(1000, "0", "-"), Sleep(3000, "0", "0"), Sleep(1000, "0", "1"),
          Sleep(3000, "0", "0"), "end gpio6=0 gpio3=1"},
         0, 1, 0, false},
        {2, 0, 2, false, "both 2cards Using4GNetCard2->Using4GNetCard1 EtherNet is not work!!!",
         {"ifconfig eth0.2", "network restart", Sleep(1000, "0", "-"), Sleep(3000, "0", "0"), "end gpio6=0 gpio3=1"},
         1, 1, 1, false},
        {2, 1, 2, false, "both 2cards Using4GNetCard2->Using4GNetCard1 EtherNet is not work!!!",
         {"ifconfig eth0.2", "network restart", Sleep(1000, "0", "-"), Sleep(3000, "0", "0"), "end gpio6=0 gpio3=1"},
         1, 1, 1, false},
        {2, 0, 2, true, "both 2cards Using4GNetCard2->UsingEtherNet!!!",
         {"ifconfig eth0.2", Sleep(1000, "1", "-"), Sleep(3000, "1", "0"), Sleep(1000, "0", "1"),
          Sleep(3000, "0", "0"), "end gpio6=0 gpio3=1"},
         0, 2, 0, false},
        {2, 2, 0, true, "only card1 UsingEtherNet->Using4GNetCard1!!!", dialCard1, 1, 1, 0, true},
        {2, 2, 1, false, "only card1 Using4GNetCard1->Using4GNetCard1 EtherNet is not work!!!",
         {"ifconfig eth0.2", "network restart", Sleep(1000, "0", "-"), Sleep(3000, "0", "0"), "end gpio6=0 gpio3=1"},
         1, 1, 1, false},
        {2, 2, 1, true, "only card1 Using4GNetCard1->UsingEtherNet!!!",
         {"ifconfig eth0.2", Sleep(1000, "0", "-"), Sleep(3000, "0", "0"), Sleep(100, "0", "1"), Sleep(100, "0", "0"),
          "end gpio6=0 gpio3=1"},
         0, 1, 0, false},
        {2, 2, 2, false, "only card1 Using4GNetCard2->Using4GNetCard1 EtherNet is not work!!!",
         {"ifconfig eth0.2", "network restart", Sleep(1000, "0", "-"), Sleep(3000, "0", "0"), "end gpio6=0 gpio3=1"},
         1, 1, 1, false},
        {2, 2, 2, true, "only card1 Using4GNetCard2->UsingEtherNet!!!",
         {"ifconfig eth0.2", Sleep(1000, "1", "-"), Sleep(3000, "1", "0"), Sleep(1000, "0", "1"),
          Sleep(3000, "0", "0"), "end gpio6=0 gpio3=1"},
         0, 2, 0, false},
        {2, 3, 0, true, "only card2 UsingEtherNet->Using4GNetCard2!!!",
         {"network restart", Sleep(1000, "1", "-"), Sleep(3000, "1", "0"), "end gpio6=1 gpio3=1"}, 2, 2, 1, false},
        {2, 3, 1, false, "only card2 Using4GNetCard1->Using4GNetCard2 EtherNet is not work!!!",
         {"ifconfig eth0.2", "network restart", Sleep(1000, "1", "-"), Sleep(3000, "1", "0"), "end gpio6=1 gpio3=1"},
         2, 2, 1, false},
        {2, 3, 1, true, "only card2 Using4GNetCard1->UsingEtherNet!!!",
         {"ifconfig eth0.2", Sleep(1000, "0", "-"), Sleep(3000, "0", "0"), Sleep(1000, "1", "1"),
          Sleep(3000, "1", "0"), "end gpio6=1 gpio3=1"},
         0, 1, 0, false},
        {2, 3, 2, false, "only card2 Using4GNetCard2->Using4GNetCard2 EtherNet is not work!!!",
         {"ifconfig eth0.2", "network restart", Sleep(1000, "1", "-"), Sleep(3000, "1", "0"), "end gpio6=1 gpio3=1"},
         2, 2, 1, false},
        {2, 3, 2, true, "only card2 Using4GNetCard2->UsingEtherNet!!!",
         {"ifconfig eth0.2", Sleep(1000, "1", "-"), Sleep(3000, "1", "0"), Sleep(1000, "1", "1"),
          Sleep(3000, "1", "0"), "end gpio6=1 gpio3=1"},
         0, 2, 0, false},
        // Nothing switches: an order outside 0..3, Ethernet-only, no policy.
        {2, 4, 1, false, "", none, 1, 1, 0, false},
        {2, -1, 2, false, "", none, 2, 2, 0, false},
        {1, 0, 1, false, "", none, 1, 1, 0, false},
        {0, 0, 0, false, "", none, 0, 1, 0, false},
    };
    // In card traces gpio6 is written first, 0 for card 1 and 1 for card 2, then after 1000 ms
    // gpio3 goes to 0 and after 3000 ms ends at 1. A move from a card to Ethernet runs this twice,
    // first for the card in use and then for the card the order allows (card 2 for order 3, card 1
    // otherwise); the only-card-1 row already on card 1 waits 100 ms in the second run. Such moves
    // keep the card and leave reset at 0.
    for (const Row& row : rows)
    {
        SCOPED_TRACE("policy " + std::to_string(row.policy) + " order " + std::to_string(row.order) + " in use " +
                     std::to_string(row.inUse) + (row.ethernetUp ? " ethernet up" : " ethernet down"));
        // Each row gets a fresh board, modem and store, so no state carries across rows.
        NetBoard net;
        auto modem = net.Modem(4);
        // The dial is answered OK so dialing rows reach the DHCP client.
        modem->SetReply("AT$QCRMCALL=1,1", kyvsim::SModemReply::Lines({"OK"}));
        CParametersConfig store;
        CaptureOutput([&] {
            // Policy and order are set before the modem is found and the card chosen.
            store.ConfirmEthernetOr4GNet(static_cast<signed char>(row.policy), static_cast<signed char>(row.order));
        });
        FindModem(net, store, 4, "10.64.3.4");
        // inUse 0 leaves the store on Ethernet, its start state.
        if (row.inUse != 0)
        {
            UseCard(store, row.inUse);
        }
        // Ethernet's address is set after the card is chosen; an empty address is the down case.
        net.Interface("eth0.2", row.ethernetUp ? "192.168.8.20" : "");
        net.ClearGpio();
        // Lines are marked unwritten and the log cleared, so the trace holds only what
        // AutoSwitchNetMode does.
        net.Restart();

        int result = -1;
        const std::string out = CaptureOutput([&] { result = store.AutoSwitchNetMode(); });

        EXPECT_EQ(net.Trace(), row.trace);
        // The return value is the net in use afterwards.
        EXPECT_EQ(result, row.net);
        EXPECT_EQ(store.GetUsingNetMode(), row.net);
        EXPECT_EQ(store.Get4GNowUsingCardNumber(), row.card);
        EXPECT_EQ(store.CheckIsReset4GMode(), row.reset);
        // Only dialing rows send the dial command, and exactly once.
        EXPECT_EQ(modem->Commands(), row.dials ? std::vector<std::string>{"AT$QCRMCALL=1,1"} : std::vector<std::string>{});
        const std::string prefix = "\n<INFO>\t<Configurator>\tIn AutoSwitchNetMode  EtherNetPriorityMode SIM choice ";
        // Rows that switch nothing must print no line with this prefix at all.
        if (row.text[0] != '\0')
        {
            EXPECT_THAT(out, HasSubstr(prefix + row.text));
        }
        else
        {
            EXPECT_THAT(out, Not(HasSubstr(prefix)));
        }
        if (row.policy == 1)
        {
            EXPECT_THAT(out, HasSubstr("In AutoSwitchNetMode Only EtherNet Mode, So do not need switch to 4G!!!"));
        }
        if (row.dials)
        {
            // A dial leaves the store on the modem's address.
            EXPECT_EQ(LanIp(store), (Address{10, 64, 3, 4}));
            EXPECT_THAT(out, HasSubstr("QcrmCall success, execute udhcpc -i wwan0 -n -q"));
        }
    }
}

// The Cat1 modem has one usable card: order 3 acts as 2 and is not persisted.
TEST(NetworkSwitching, Cat1ModemForcesCard1AndDialsOverRndis)
{
    // A Cat1 modem on ttyUSB1 that answers the dial-mode command OK.
    NetBoard net;
    auto modem = net.Modem(1);
    modem->SetReply("at+dialmode=0", kyvsim::SModemReply::Lines({"OK"}));
    CParametersConfig store;
    // Order 3 asks for card 2 only.
    CaptureOutput([&] { store.ConfirmEthernetOr4GNet(2, 3); });
    net.Interface("usb0", "10.70.0.2");
    net.Interface("eth0.2", "192.168.8.20");
    net.ClearGpio();
    net.Restart();

    int result = -1;
    const std::string out = CaptureOutput([&] { result = store.AutoSwitchNetMode(); });
    EXPECT_EQ(result, 1);
    // In memory the order becomes 2, the only-card-1 order, while the system file keeps the 3 that
    // was asked for.
    EXPECT_EQ(store.Get4GSIMChoiceOrder(), 2);
    EXPECT_THAT(net.board.ReadFile("/etc/config/system"), HasSubstr(UciLine("SIMChoseOrder", "3")));
    EXPECT_THAT(out, HasSubstr("SIM choice only card1 UsingEtherNet->Using4GNetCard1!!!"));
    EXPECT_THAT(out, HasSubstr("\nSet RNDIS OK !!!\n"));
    // Detection reads wwan0 twice before usb0; the dial then waits 10 and 100 ms and runs the DHCP
    // client on usb0 rather than wwan0.
    EXPECT_THAT(net.Trace(),
                ElementsAre("ifconfig wwan0", "ifconfig wwan0", "ifconfig usb0", "network restart",
                            Sleep(10, "0", "-"), Sleep(100, "0", "-"), "udhcpc -i usb0 -n -q", "ifconfig usb0",
                            "end gpio6=0 gpio3=-"));
    EXPECT_THAT(modem->Commands(), ElementsAre("at+dialmode=0"));
    EXPECT_EQ(LanIp(store), (Address{10, 70, 0, 2}));
}

TEST(NetworkSwitching, Cat4DialRunsTheDhcpClientOnlyAfterTheModemAccepts)
{
    NetBoard net;
    auto modem = net.Modem(4);
    // The dial is refused with ERROR.
    modem->SetReply("AT$QCRMCALL=1,1", kyvsim::SModemReply::Lines({"ERROR"}));
    CParametersConfig store;
    FindModem(net, store, 4, "10.64.3.4");
    net.Restart();
    // QcrmCall returns 0 even when the dial fails; only the log line and the absent udhcpc call
    // show the failure.
    const std::string out = CaptureOutput([&] { EXPECT_EQ(store.QcrmCall(1), 0); });
    EXPECT_THAT(out, HasSubstr("\n<INFO>\t<Configurator>\tQcrmCall failed, no execute udhcpc -i wwan0\n"));
    EXPECT_THAT(net.board.Calls(), Not(testing::Contains(HasSubstr("udhcpc"))));
    // The test pins the number of commands the modem sees for this call at five.
    EXPECT_EQ(modem->Commands().size(), 5u);
}

TEST(NetworkSwitching, NoModemMeansNoDial)
{
    NetBoard net;
    CParametersConfig store;
    net.ClearGpio();
    // With no modem, QcrmCall still restarts the network and returns 0.
    const std::string out = CaptureOutput([&] { EXPECT_EQ(store.QcrmCall(1), 0); });
    // After the restart, wwan0 and usb0 are each read twice, and only gpio6 is written, to 0.
    EXPECT_THAT(net.Trace(), ElementsAre("network restart", "ifconfig wwan0", "ifconfig wwan0", "ifconfig usb0",
                                         "ifconfig usb0", "end gpio6=0 gpio3=-"));
    EXPECT_EQ(store.getSIMType(), 0) << "detection is tried again while nothing is found";
    // Reading 4G info with no modem returns 0 rather than an error.
    CaptureOutput([&] { EXPECT_EQ(store.Read4GInfoFromSIM("AT+CSQ\r\n", 1), 0); });
}

// ------------------------------------------------------------ commands

TEST(NetworkCommand, MySystemPrintsTheFirstOutputLine)
{
    NetBoard net;
    CParametersConfig store;
    // The command is printed with its arguments joined by spaces, and only the first output line,
    // "lease", is logged, not "more".
    const std::string out = CaptureOutput([&] { EXPECT_EQ(store.my_system({"printf", "%s\\n", "lease", "more"}), 0); });
    EXPECT_EQ(out, "\nCommand[printf %s\\n lease more] log[lease]\r\n\n");
    testing::internal::CaptureStderr();
    // A program that cannot be found gives -1 and a popen message on stderr.
    EXPECT_EQ(store.my_system({"kyv-no-such-program"}), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("popen fiailed"));
}

} // namespace

/*
 * Unit tests that check StatusManager flag defaults, setter round-trips and signed-char readback,
 * that GetInstance returns one shared pointer, and that CConfigProtocol copies a stored LAN
 * address out byte for byte and formats it as dotted-decimal text.
 */
#include "configurator/config_protocol.h"
#include "start_app/status_manager.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(StatusFlags, FreshFlagsAndRoundTrips)
{
    StatusManager flags;
    EXPECT_FALSE(flags.getBootloaderFlag());
    EXPECT_FALSE(flags.getChangeNetFlag());
    // A fresh update flag reads -1, the same value that storing 0xFF produces below.
    EXPECT_EQ(flags.getAPUpDateFlag(), -1);
    EXPECT_EQ(flags.getNumberHigh(), 0);

    flags.setBootloaderFlag(true);
    flags.setChangeNetFlag(true);
    EXPECT_TRUE(flags.getBootloaderFlag());
    EXPECT_TRUE(flags.getChangeNetFlag());
    flags.setAPUpDateFlag(4);
    EXPECT_EQ(flags.getAPUpDateFlag(), 4);
    // 0xFF as a signed char is -1, so storing it reads back exactly like the unset default.
    flags.setAPUpDateFlag(static_cast<char>(0xFF));
    EXPECT_EQ(flags.getAPUpDateFlag(), -1);
    // 0x90 is 144, which wraps to 144 - 256 = -112 as a signed 8-bit value.
    flags.setNumberHigh(static_cast<char>(0x90));
    EXPECT_EQ(flags.getNumberHigh(), -112);

    StatusManager* shared = StatusManager::GetInstance();
    ASSERT_NE(shared, nullptr);
    // A second call must return the same pointer as the first.
    EXPECT_EQ(StatusManager::GetInstance(), shared);
}

TEST(ConfigProtocol, LanAddressCopyAndText)
{
    CConfigProtocol protocol;
    // Prefilled with 9s so the check below proves GetLanIp wrote zeros over all four bytes before
    // any InitIP.
    unsigned char ip[4] = {9, 9, 9, 9};
    protocol.GetLanIp(ip);
    EXPECT_EQ(std::vector<unsigned char>(ip, ip + 4), std::vector<unsigned char>(4, 0));
    EXPECT_EQ(protocol.GetLanIpText(), "");

    const unsigned char lan[4] = {10, 200, 0, 129};
    EXPECT_EQ(protocol.InitIP(lan), 0);
    protocol.GetLanIp(ip);
    EXPECT_EQ(std::vector<unsigned char>(ip, ip + 4), std::vector<unsigned char>(lan, lan + 4));
    EXPECT_EQ(protocol.GetLanIpText(), "10.200.0.129");
    // Every octet at its maximum checks that each prints as three digits.
    const unsigned char top[4] = {255, 255, 255, 255};
    protocol.InitIP(top);
    EXPECT_EQ(protocol.GetLanIpText(), "255.255.255.255");
}

} // namespace

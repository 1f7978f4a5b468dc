/*
 * Stress-tests the configuration store and the status flags under concurrent access. In the first
 * test a key writer and a text writer race one reader. The text writer edits the pending address
 * text and its image, confirms them and sets a protocol LAN address. The reader records every copy
 * that is not one whole write. The second test flips status flags on one thread while the main
 * thread reads them.
 */
#include "configurator/store_fixture.h"

#include "configurator/config_protocol.h"
#include "configurator/parameters_config.h"
#include "start_app/status_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const int kRounds = 2000;

// Writers replace keys, address texts and images while readers copy them:
// every copy must be one whole value, never a mix of two writes.
TEST(StoreThreads, ReadersSeeWholeKeysTextsAndImages)
{
    CParametersConfig store;
    CConfigProtocol protocol;
    // Identifies the V2 public address setting for ConfirmSetting; the final check expects
    // GetSendIPPublic to report the last text confirmed through it.
    const CParaSetting publicAddress = {ParaField::kSendIpPublicV2, nullptr, nullptr, CConfirmPrint::None};
    // Start from whole values: a new set's address text and text image differ,
    // and the built-in key is not one repeated byte.
    const std::array<unsigned char, 16> first{};
    kyvtest::CaptureOutput([&] { store.SetAESKey(first.data(), 1); });
    store.EditActive([](CParameterKyvLora& set) {
        set.m_sendIpPublic = "z";
        set.m_sendIpPublicV2Raw[0] = 'z';
    });
    std::vector<std::string> torn;
    std::string output = kyvtest::CaptureOutput([&] {
        std::thread keyWriter([&] {
            for (int i = 0; i < kRounds; ++i)
            {
                std::array<unsigned char, 16> key;
                key.fill(static_cast<unsigned char>(i));
                store.SetAESKey(key.data(), 1);
            }
        });
        std::thread textWriter([&] {
            for (int i = 0; i < kRounds; ++i)
            {
                // Length and letter cycle independently: round 27 writes 28 copies of 'b', so
                // every text is one repeated letter, which the reader's sameText check relies on.
                const std::string text(static_cast<size_t>(1 + i % 40), static_cast<char>('a' + i % 26));
                store.EditPending([&](CParameterKyvLora& set) {
                    set.m_sendIpPublic = text;
                    // Zeroing the whole image first leaves a NUL after the at most 40 copied
                    // bytes, so the reader's string built from the image ends where the text does.
                    std::memset(set.m_sendIpPublicV2Raw, 0, sizeof(set.m_sendIpPublicV2Raw));
                    std::memcpy(set.m_sendIpPublicV2Raw, text.data(), text.size());
                });
                store.ConfirmSetting(publicAddress);
                const unsigned char ip[4] = {10, 0, static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)};
                protocol.InitIP(ip);
            }
        });
        std::thread reader([&] {
            for (int i = 0; i < kRounds; ++i)
            {
                std::array<unsigned char, 16> key{};
                store.GetAESKey(key.data(), 1);
                const bool sameBytes = std::all_of(key.begin(), key.end(), [&](unsigned char b) { return b == key[0]; });
                const CParameterKyvLora set = store.GetKyvLoraParameters();
                const std::string image(reinterpret_cast<const char*>(set.m_sendIpPublicV2Raw));
                const std::string text = store.GetSendIPPublic();
                // An empty text reads text[0] as the terminating NUL and finds nothing else, so it
                // counts as whole.
                const bool sameText = text.find_first_not_of(text[0]) == std::string::npos;
                const std::string lan = protocol.GetLanIpText();
                const bool wholeLan = lan.empty() || lan.rfind("10.0.", 0) == 0;
                if (!sameBytes || image != set.m_sendIpPublic || !sameText || !wholeLan)
                {
                    torn.push_back(set.m_sendIpPublic + " / " + image);
                }
            }
        });
        keyWriter.join();
        textWriter.join();
        reader.join();
    });
    // The streamed message, including front(), is evaluated only when the expectation fails, that
    // is, only for a non-empty list.
    EXPECT_TRUE(torn.empty()) << torn.size() << " torn reads, first: " << torn.front();
    // The last round is 1999: 1999 % 40 is 39 and 1999 % 26 is 23, so the final text is 40 copies
    // of 'x'.
    EXPECT_EQ(store.GetSendIPPublic(), std::string(1 + (kRounds - 1) % 40, static_cast<char>('a' + (kRounds - 1) % 26)));
}

TEST(StoreThreads, StatusFlagsAcrossThreads)
{
    StatusManager flags;
    std::thread writer([&] {
        for (int i = 0; i < kRounds; ++i)
        {
            flags.setBootloaderFlag(i % 2 == 0);
            flags.setAPUpDateFlag(static_cast<char>(i % 5));
        }
        flags.setChangeNetFlag(true);
    });
    for (int i = 0; i < kRounds; ++i)
    {
        flags.getBootloaderFlag();
        // The writer only stores i % 5, so any value read must fall in 0 to 4.
        EXPECT_LT(flags.getAPUpDateFlag(), 5);
    }
    writer.join();
    EXPECT_TRUE(flags.getChangeNetFlag());
}

} // namespace

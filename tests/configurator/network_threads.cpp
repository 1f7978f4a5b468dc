// Modem dialogues from several threads while others read the store: one
// dialogue at a time, so no thread takes another's reply lines.
#include "configurator/network_fixture.h"

#include "configurator/modem_at.h"
#include "configurator/parameters_config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(NetworkThreads, ConcurrentDialoguesEachGetTheirOwnReply)
{
    kyvtest::BoardRoot board;
    // A no-op sleep hook keeps the waits in the modem dialogues from sleeping. It is reset at the
    // end, after the modem has gone out of scope.
    CBoard::SetSleepHook([](uint32_t) {});
    {
        kyvsim::CModemSim modem(board.Path("/dev/ttyUSB3"));
        ASSERT_TRUE(modem.Ok());
        // Every AT+CSQ gets the same reply. CSQ 31 maps to −113 + 2·31 = −51 dBm, the RSSI both
        // cards must show afterwards.
        modem.SetReply("AT+CSQ", kyvsim::SModemReply::Lines({"+CSQ: 31,99", "OK"}));
        // The interface listing carries an inet address, which the 4G address check reads to
        // report mode 1 at the end.
        board.WriteFile("/sim/ifconfig/wwan0", "wwan0     Link encap:Ethernet\n          inet addr:10.64.3.4\n");
        CParametersConfig store;
        const int kRounds = 10;
        std::vector<int> results(2 * kRounds, 0);
        std::atomic<bool> done{false};
        const std::string out = kyvtest::CaptureOutput([&] {
            ASSERT_EQ(store.getSIMType(), 4);
            std::thread reader([&] {
                while (!done)
                {
                    store.Get4GInfoRSSI(1);
                    store.Get4GInfoRSSI(2);
                    store.GetUsingNetMode();
                    store.GetFrpNetworkFlag();
                }
            });
            std::vector<std::thread> dialers;
            for (int card = 1; card <= 2; ++card)
            {
                // card is captured by value, and each dialer writes only its own half of results,
                // so the vector needs no lock.
                dialers.emplace_back([&, card] {
                    for (int i = 0; i < kRounds; ++i)
                    {
                        results[(card - 1) * kRounds + i] =
                            store.Read4GInfoFromSIM(ModemCommand::kSignal, static_cast<unsigned char>(card));
                    }
                });
            }
            // The 4G address read runs beside the dialogues.
            store.CheckIsUsing4GNet();
            for (auto& dialer : dialers)
            {
                dialer.join();
            }
            // done is set only after both dialers finish, so the reader runs for as long as the
            // dialogues do.
            done = true;
            reader.join();
        });
        EXPECT_EQ(results, std::vector<int>(2 * kRounds, -2));
        // Exactly one modem command per dialogue: the reader and the address check send nothing to
        // the modem.
        EXPECT_EQ(modem.Commands().size(), static_cast<size_t>(2 * kRounds));
        EXPECT_EQ(store.Get4GInfoRSSI(1), -51);
        EXPECT_EQ(store.Get4GInfoRSSI(2), -51);
        EXPECT_EQ(store.GetUsingNetMode(), 1);
    }
    CBoard::SetSleepHook(nullptr);
}

} // namespace

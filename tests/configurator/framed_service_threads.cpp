// Key requests of another thread while the receive thread answers a stream
// of server requests on the same slot: every request gets its reply and every
// key request its key, whoever reads the slot.
#include "configurator/framed_service_fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace kyvtest {
namespace {

const int kRequests = 30;
const int kKeyRequests = 15;

TEST_F(FramedServiceTest, KeyRequestsBesideTheReceiveThread)
{
    ASSERT_EQ(OpenWithKey(3), 0);
    int failedKeys = 0;
    m_output += CaptureOutput([&] {
        StartReceiving();
        std::thread keys([&] {
            for (int i = 0; i < kKeyRequests; ++i)
            {
                failedKeys += m_service->RequestAESKey(3) != 0 ? 1 : 0;
            }
        });
        for (int i = 0; i < kRequests; ++i)
        {
            // The network mode request on a gateway without 4G: answered 00 00.
            ASSERT_TRUE(Server(3).SendRequest(0x64, {0x01, 0x01}));
        }
        keys.join();
        for (int i = 0; i < 300 && Server(3).CountOf(0x64, 1) < size_t(kRequests); ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        StopReceiving();
    });
    EXPECT_EQ(failedKeys, 0);
    EXPECT_EQ(Server(3).CountOf(0x64, 1), size_t(kRequests));
    EXPECT_EQ(Server(3).CountOf(0x02, 0), size_t(kKeyRequests + 1));
    EXPECT_EQ(m_output.find("In AES GET Respond"), std::string::npos);
}

} // namespace
} // namespace kyvtest

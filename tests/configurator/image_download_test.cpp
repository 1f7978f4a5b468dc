// The radio image over one-shot connections against loopback download
// servers: the classic and new downloads (inner server, then the outer one)
// and the factory server's checksum and image.
#include "store_fixture.h"

#include "configurator/config_protocol.h"
#include "configurator/configurator_api.h"
#include "configurator/image_server.h"
#include "configurator/parameters_config.h"
#include "data_container/asynchronous_send_queue.h"
#include "data_container/control_paras.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

namespace kyvtest {
namespace {

using kyvsim::CImageServer;
using EReply = CImageServer::EReply;
using Bytes = CImageServer::Bytes;

// The boot loader image path, read and written through m_board. SetUp empties the file, and the
// tests compare its bytes with the served image afterwards.
const char* const kImagePath = "/home/zelmor_kyv/cc2640_bin/bootloader.bin";
// 131072 bytes is the size each server serves. A download that breaks off must leave the file
// shorter than this (checked with EXPECT_LT).
constexpr size_t kImageSize = 131072;
// Every expected request carries these six bytes right after its leading header bytes, for example
// at bytes 2 to 7 of the classic request.
const unsigned char kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
// A 32-character id copied into m_file_id. Requests carry it unchanged after the 4-byte command
// field, at bytes 12 to 43 of the classic request.
const char* const kFileId = "0123456789abcdef0123456789ABCDEF";
constexpr uint16_t kFactoryPort = 8081;

// Builds a pseudo-random image that is the same on every run: one linear congruential step per
// byte, keeping bits 16 to 23 of the state. Neighbouring bytes differ, so a shifted or truncated
// write fails the comparison.
Bytes TestImage()
{
    Bytes image(kImageSize);
    uint32_t x = 0x1234567;
    for (auto& b : image)
    {
        // The arithmetic is unsigned, so the overflow wraps modulo 2^32 and is well defined.
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return image;
}

class ImageDownloadTest : public ::testing::Test
{
protected:
    // Both loopback servers start with the same image. ASSERT_TRUE returns from SetUp on failure.
    // Emptying the send queue keeps records from earlier tests out of QueuedDownloads.
    void SetUp() override
    {
        m_image = TestImage();
        // Creates an empty target file so the download can open it for writing.
        // UnwritableImageAsksNoServer removes the directory to test the other case.
        m_board.WriteFile(kImagePath, "");
        for (CImageServer* server : {&m_inner, &m_outer})
        {
            server->SetImage(m_image);
            ASSERT_TRUE(server->Start());
        }
        CAsynchronousSendQueue::GetInstance()->Clear();
    }

    // Clears the queue again so records left by a failing test do not leak into the next one.
    void TearDown() override { CAsynchronousSendQueue::GetInstance()->Clear(); }

    // The store and a fresh service; the factory server at `factory`.
    void Configure(int version, const std::string& factory = "127.0.0.1")
    {
        // Writes the running servers' ports into the store. Only the inner server gets an IP key;
        // the outer server is reached through SysClassicOuterHost. The version chooses the request
        // form the tests expect: 18 classic, 19 new.
        WriteUciStore(m_board, {{"SysServerIPInner", "127.0.0.1"},
                                {"SysServerPortInner", std::to_string(m_inner.Port())},
                                {"SysServerPortOuter", std::to_string(m_outer.Port())},
                                {"SysClassicOuterHost", "127.0.0.1"},
                                {"SysFactoryServer", factory},
                                {"ApSendProtocolVersion", std::to_string(version)}});
        CaptureOutput([] {
            CParametersConfig::GetInstance()->ReadSystemParas();
            CParametersConfig::GetInstance()->ReadKyvLoraParas();
        });
        // A new service on each call, so the download flag, file id and md5 from an earlier case
        // never carry over.
        m_service = std::make_unique<CConfiguratorApi>();
        const unsigned char lan[4] = {192, 168, 1, 20};
        m_service->m_config_protocol->Init(kMac, lan, 10);
        std::memcpy(m_service->m_file_id, kFileId, sizeof(m_service->m_file_id));
        const std::string md5 = CImageServer::Md5Of(m_image);
        // Copies the md5 text with its terminating NUL, because the tests later read filemd5_array
        // as a C string. It matches the served image, so the checksum check passes unless a test
        // overwrites it.
        std::memcpy(m_service->filemd5_array, md5.c_str(), md5.size() + 1);
    }

    // Starts the download and waits for its thread to finish with it.
    std::string Download()
    {
        // BootloaderTcpInit starts the download in a thread. Polling m_download_flag with a
        // 20-second bound keeps a hung download from hanging the test. The guard on m_mutex blocks
        // until the mutex is free, so any holder finishes before the output is returned.
        return CaptureOutput([&] {
            m_service->BootloaderTcpInit();
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (m_service->m_download_flag != 0 && std::chrono::steady_clock::now() < end)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            CMutexGuard done(CConfiguratorApi::m_mutex);
        });
    }

    // The master download records queued (frames FD FD FA, kind 49).
    int QueuedDownloads()
    {
        // Drains the receive queue. The comma operator runs GetFrontRecvKyvLora first, then record
        // != nullptr decides whether to continue. Each record is checked, deleted here and
        // counted, so an empty queue gives 0.
        int count = 0;
        CControlParas* record = nullptr;
        while (CaptureOutput([&] { return CAsynchronousSendQueue::GetInstance()->GetFrontRecvKyvLora(record); }),
               record != nullptr)
        {
            EXPECT_EQ(record->m_type, RECORD_RADIO_DOWNLOAD);
            EXPECT_EQ(record->m_masterFrames, (std::vector<CControlParas::Frame>{{0xFD, 0xFD, 0xFA}}));
            delete record;
            // Reset so the loop condition only sees a record that the next call produced.
            record = nullptr;
            ++count;
        }
        return count;
    }

    // Copies the file's characters into a byte vector so it compares directly with m_image.
    Bytes Written() const
    {
        const std::string text = m_board.ReadFile(kImagePath);
        return Bytes(text.begin(), text.end());
    }

    BoardRoot m_board;
    CImageServer m_inner;
    CImageServer m_outer;
    Bytes m_image;
    std::unique_ptr<CConfiguratorApi> m_service;
};

TEST_F(ImageDownloadTest, ClassicDownloadAsksTheInnerServerThenTheOuter)
{
    // When done is true, the full image is written and exactly one download record is queued.
    // outerRequests counts only the requests the outer server received in this case.
    struct SCase
    {
        const char* name;
        bool innerListens;
        EReply inner;
        EReply outer;
        bool done;
        size_t outerRequests;
    };
    // For example, with "inner status 0" the inner server refuses, the outer one serves, so one
    // outer request and done. With "inner breaks off" the short image ends the download without
    // asking the outer server, so 0 outer requests and a file under 131072 bytes.
    const SCase cases[] = {
        {"inner good", true, EReply::Good, EReply::Good, true, 0},
        {"inner status 0", true, EReply::Status0, EReply::Good, true, 1},
        {"inner header short", true, EReply::ShortHeader, EReply::Good, true, 1},
        {"inner silent", true, EReply::Silent, EReply::Good, true, 1},
        {"inner over-long: the image's bytes only", true, EReply::LongImage, EReply::Good, true, 0},
        {"inner breaks off: no second server", true, EReply::ShortImage, EReply::Good, false, 0},
        {"both refuse", true, EReply::Status0, EReply::Status0, false, 1},
        {"outer breaks off", true, EReply::Status0, EReply::ShortImage, false, 1},
        // Last: the inner server stops listening for good.
        {"inner refuses the connection", false, EReply::Good, EReply::Good, true, 1},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_inner.SetReply(c.inner);
        m_outer.SetReply(c.outer);
        // Configure runs per case, so the store and the service are rebuilt for each case.
        Configure(18);
        // Server request logs grow across cases, so counts are compared as differences from these
        // values.
        const size_t innerBefore = m_inner.Requests().size();
        const size_t outerBefore = m_outer.Requests().size();
        if (!c.innerListens)
        {
            // Stop is not undone, which is why this case must come last.
            m_inner.Stop();
        }
        // Empties the file again so a complete image from the previous case cannot satisfy this
        // case's check.
        m_board.WriteFile(kImagePath, "");
        const std::string output = Download();
        // Whatever the outcome, the flag must be back at 0; otherwise Download's wait timed out.
        EXPECT_EQ(m_service->m_download_flag.load(), 0);
        EXPECT_EQ(QueuedDownloads(), c.done ? 1 : 0) << output;
        EXPECT_EQ(m_outer.Requests().size() - outerBefore, c.outerRequests);
        if (c.done)
        {
            EXPECT_EQ(Written(), m_image);
        }
        else
        {
            EXPECT_LT(Written().size(), kImageSize);
        }
        if (c.innerListens)
        {
            ASSERT_EQ(m_inner.Requests().size(), innerBefore + 1);
            // The classic request: header, 0xD8, length 40, the file id, 8 zero bytes.
            Bytes expected = {0x49, 0x26};
            expected.insert(expected.end(), kMac, kMac + 6);
            expected.insert(expected.end(), {0xD8, 0x00, 0x00, 0x28});
            expected.insert(expected.end(), kFileId, kFileId + 32);
            // 2 + 6 + 4 + 32 = 44 bytes, zero-padded to 52. The length byte 0x28 = 40 = 52 − 12,
            // everything after the command field.
            expected.resize(52, 0);
            EXPECT_EQ(m_inner.Requests().back(), expected);
        }
    }
}

TEST_F(ImageDownloadTest, NewFormRequestAndChecksum)
{
    Configure(19);
    const std::string output = Download();
    EXPECT_EQ(QueuedDownloads(), 1) << output;
    ASSERT_EQ(m_inner.Requests().size(), 1u);
    // The new form has eight bytes before the MAC, the last being the protocol version 19. 8 + 6 +
    // 4 + 32 = 50 bytes, padded to 58.
    Bytes expected = {0x19, 0x18, 0x00, 0x00, 0x35, 0x49, 0x27, 19};
    expected.insert(expected.end(), kMac, kMac + 6);
    expected.insert(expected.end(), {0xD8, 0x00, 0x00, 0x28});
    expected.insert(expected.end(), kFileId, kFileId + 32);
    expected.resize(58, 0);
    EXPECT_EQ(m_inner.Requests()[0], expected);

    // An image that is not the one the server named is not flashed.
    Configure(19);
    // Thirty-two '0' characters plus the NUL make 33 bytes, a checksum that cannot match the
    // served image, so no download record is queued.
    std::memcpy(m_service->filemd5_array, "00000000000000000000000000000000", 33);
    Download();
    EXPECT_EQ(QueuedDownloads(), 0);
}

TEST_F(ImageDownloadTest, UnwritableImageAsksNoServer)
{
    Configure(18);
    // Without its directory the image file cannot be opened, so the download fails before any
    // connection. Neither server sees a request, the log names the open failure and the flag
    // returns to 0.
    std::filesystem::remove_all(m_board.Path("/home/zelmor_kyv/cc2640_bin"));
    const std::string output = Download();
    EXPECT_NE(output.find("Write datas Open file : "), std::string::npos);
    EXPECT_EQ(m_service->m_download_flag.load(), 0);
    EXPECT_TRUE(m_inner.Requests().empty());
    EXPECT_TRUE(m_outer.Requests().empty());
    EXPECT_EQ(QueuedDownloads(), 0);
}

// The factory server listens on its fixed port: each test at an address of
// its own so parallel tests never meet.
TEST_F(ImageDownloadTest, FactoryChecksumAndImage)
{
    KYV_REQUIRE_SANDBOX();
    const std::string address = "127.0.0.21";
    CImageServer factory;
    factory.SetImage(m_image);
    // The fixed port at this test's own address.
    ASSERT_TRUE(factory.Start(address, kFactoryPort));
    struct SCase
    {
        const char* name;
        EReply md5;
        EReply file;
        int md5Result;
        int fileResult;
    };
    // md5Result is compared only as 0 versus −1, since any nonzero md5 maps to −1. fileResult is
    // compared exactly. A refused checksum also gives −1 for the file, even with a good file
    // reply, yet both requests still reach the server.
    const SCase cases[] = {
        {"good", EReply::Good, EReply::Good, 0, 0},
        {"over-long image: the image's bytes only", EReply::Good, EReply::LongImage, 0, 0},
        {"checksum status 0", EReply::Status0, EReply::Good, -1, -1},
        {"checksum reply short", EReply::ShortHeader, EReply::Good, -1, -1},
        {"file status 0", EReply::Good, EReply::Status0, 0, -1},
        {"file header short", EReply::Good, EReply::ShortHeader, 0, -1},
        {"file breaks off", EReply::Good, EReply::ShortImage, 0, -1},
        {"file header silent", EReply::Good, EReply::Silent, 0, -1},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Configure(18, address);
        // Clears the md5 that Configure put in, so a passing case shows that
        // BootloaderFactoryGetMd5 filled it from the server.
        std::memset(m_service->filemd5_array, 0, sizeof(m_service->filemd5_array));
        // Replies are used in request order: the first answers the checksum request, the second
        // the file request.
        factory.QueueReplies({c.md5, c.file});
        const size_t before = factory.Requests().size();
        // Starting at 1, neither 0 nor −1, makes a result that was never assigned fail the checks.
        int md5 = 1;
        int file = 1;
        CaptureOutput([&] {
            md5 = m_service->BootloaderFactoryGetMd5();
            file = m_service->BootloaderFactoryGetFiles();
        });
        EXPECT_EQ(md5 == 0 ? 0 : -1, c.md5Result);
        EXPECT_EQ(file, c.fileResult);
        if (c.md5Result == 0)
        {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(m_service->filemd5_array)), factory.Md5());
        }
        if (c.fileResult == 0)
        {
            EXPECT_EQ(Written(), m_image);
        }
        const auto requests = factory.Requests();
        ASSERT_EQ(requests.size(), before + 2);
        Bytes md5Request = {0x49, 0x26};
        md5Request.insert(md5Request.end(), kMac, kMac + 6);
        md5Request.insert(md5Request.end(), {0xD9, 0x00, 0x00, 0x00});
        EXPECT_EQ(requests[before], md5Request);
        // Byte 9 is the second byte of the command field (bytes 8 to 11). The file request is the
        // checksum request with that byte set to 1.
        md5Request[9] = 0x01;
        EXPECT_EQ(requests[before + 1], md5Request);
    }
}

TEST_F(ImageDownloadTest, FactoryRefusals)
{
    KYV_REQUIRE_SANDBOX();
    // Nobody listens at the factory address.
    Configure(18, "127.0.0.22");
    int md5 = 0;
    int file = 0;
    CaptureOutput([&] {
        md5 = m_service->BootloaderFactoryGetMd5();
        file = m_service->BootloaderFactoryGetFiles();
    });
    EXPECT_NE(md5, 0);
    EXPECT_EQ(file, -1);

    // An image file that cannot be written: no request goes out.
    CImageServer factory;
    factory.SetImage(m_image);
    ASSERT_TRUE(factory.Start("127.0.0.22", kFactoryPort));
    // The server is listening now, but with the directory gone BootloaderFactoryGetFiles fails
    // before sending anything.
    std::filesystem::remove_all(m_board.Path("/home/zelmor_kyv/cc2640_bin"));
    CaptureOutput([&] { file = m_service->BootloaderFactoryGetFiles(); });
    EXPECT_EQ(file, -1);
    EXPECT_TRUE(factory.Requests().empty());
}

// A server's classic image request (0xB6, sub-code 0, file id and md5 text)
// stores both in the service and starts its download; one cut short starts
// nothing.
TEST_F(ImageDownloadTest, ClassicImageRequestStartsTheDownload)
{
    Configure(18);
    // The test checks the unpack path's effects on the singleton's flag and md5, so it drives
    // GetInstance() rather than m_service.
    CConfiguratorApi* service = CConfiguratorApi::GetInstance();
    const unsigned char lan[4] = {192, 168, 1, 20};
    service->m_config_protocol->Init(kMac, lan, 10);
    const std::string md5 = CImageServer::Md5Of(m_image);
    Bytes request = {0x49, 0x26};
    request.insert(request.end(), kMac, kMac + 6);
    request.insert(request.end(), {0xB6, 0x00, 0x00, 0x44});
    request.insert(request.end(), kFileId, kFileId + 32);
    request.insert(request.end(), md5.begin(), md5.end());
    // 2 + 6 + 4 + 32 + 32 = 76 bytes, padded to 80. The length byte 0x44 = 68 = 80 − 12.
    request.resize(80, 0);
    // Cut before the md5 text ends: refused, nothing started.
    EXPECT_EQ(service->m_config_protocol->UnpackageBootloaderUpdataCommand(reinterpret_cast<const char*>(request.data()), 60),
              -1);
    // The 60-byte cut ends the md5 text, which spans bytes 44 to 75, after 16 of its 32
    // characters.
    EXPECT_EQ(service->m_download_flag.load(), 0);
    int kind = 0;
    char reply[256] = {};
    int replyLength = 0;
    int result = -1;
    // The same bounded wait and mutex handshake that Download uses.
    const std::string output = CaptureOutput([&] {
        result = service->m_config_protocol->Unpackage(reinterpret_cast<const char*>(request.data()),
                                                       static_cast<int>(request.size()), kind, reply, replyLength);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (service->m_download_flag != 0 && std::chrono::steady_clock::now() < end)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        CMutexGuard done(CConfiguratorApi::m_mutex);
    });
    EXPECT_EQ(result, 0) << output;
    EXPECT_EQ(kind, RECORD_RADIO_DOWNLOAD);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(service->filemd5_array)), md5);
    const std::vector<Bytes> asked = m_inner.Requests();
    ASSERT_EQ(asked.size(), 1u);
    // The inner server's request carries the file id taken from the command, at bytes 12 to 43.
    EXPECT_EQ(Bytes(asked[0].begin() + 12, asked[0].begin() + 44), Bytes(kFileId, kFileId + 32));
    EXPECT_EQ(QueuedDownloads(), 1);
}

} // namespace
} // namespace kyvtest

// The configurator's framed downloads against a framed server peer: the
// upgrade request, the download request on the same slot, the header reply
// and the file's bytes, then the radio image's firmware download record or
// the gateway installer; every file that is cut, of the wrong length or sum,
// or not for this board is refused with the failed final result, and the
// receive thread takes the slot again. Also the report of the last upgrade
// at start.
#include "configurator/framed_service_fixture.h"
#include "configurator/store_fixture.h"

#include "configurator/file_offer.h"
#include "data_container/asynchronous_send_queue.h"
#include "kyv_lora/firmware/upgrade_files.h"
#include "server/upgrade_payloads.h"
#include "support/upgrade_board.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include <sys/stat.h>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using kyvsim::Bytes;
using kyvsim::framed::FileOffer;
using kyvtest::CaptureOutput;
using kyvsim::framed::Received;

// File id sent in each upgrade request. The radio download request echoes it padded with zeros to
// 32 bytes.
const Bytes kFileId = {'f', 'w', '-', '0', '4', '2'};

class FramedDownloadTest : public kyvtest::FramedServiceTest
{
protected:
    // Lowers m_bootloader_on_flag and clears the board's call log after the board is prepared.
    // Each test then starts with no boot loader under way and sees only the calls it causes.
    void SetUp() override
    {
        FramedServiceTest::SetUp();
        kyvtest::PrepareUpgradeBoard(m_board);
        m_service->m_bootloader_on_flag = 0;
        m_board.ClearCalls();
    }

    // Changing the version is not enough on its own. The protocol object takes the MAC form only
    // after InitVersion, whose log joins m_output.
    void UseMacForm()
    {
        UseSoftwareVersion(kyvtest::kMacFormVersion);
        m_output += CaptureOutput([&] { m_service->m_config_protocol->InitVersion(); });
    }

    // Opens slot 1 with its key, serves `offer` on it and starts receiving.
    void Connect(const FileOffer& offer)
    {
        // The slot is opened with its key, then the file offered, then the receive thread started.
        // An ASSERT in this helper returns only from the helper, so the calling test goes on after
        // it.
        ASSERT_EQ(OpenWithKey(1), 0);
        kyvsim::framed::OfferFile(Server(1), offer);
        m_output += CaptureOutput([&] { StartReceiving(); });
    }

    // Sends the server's request; waits for its reply and the download's end.
    void Request(uint8_t code, const Bytes& payload)
    {
        // Remembering the frame count lets WaitForCode look only at frames after this request, not
        // at replies from earlier requests in the same test.
        const size_t from = Server(1).Count();
        m_output += CaptureOutput([&] {
            ASSERT_TRUE(Server(1).SendRequest(code, payload));
            ASSERT_TRUE(Server(1).WaitForCode(code, 1, 5000, nullptr, from));
            // The download must end within 20000 ms, so every check after Request sees a finished
            // download.
            ASSERT_TRUE(m_service->WaitDownloadsEnded(20000));
        });
    }

    // The receive thread reads the slot again: a request is answered.
    void ExpectReceiving()
    {
        const size_t from = Server(1).Count();
        m_output += CaptureOutput([&] {
            // A 0x67 request with byte 0x00 is answered by the dispatcher. Its reply shows the
            // receive thread reads the slot again, and receiving is then stopped so the next
            // Connect can start it anew.
            ASSERT_TRUE(Server(1).SendRequest(0x67, {0x00}));
            EXPECT_TRUE(Server(1).WaitForCode(0x67, 1, 5000, nullptr, from));
            StopReceiving();
        });
    }

    // Final results queued for the servers since the last look.
    std::vector<kyvsim::Packet> Results()
    {
        std::vector<kyvsim::Packet> packets;
        char* frame = nullptr;
        int length = 0;
        // GetFrontSend gives the frame's length, and the loop ends at 0 or less. Each frame it
        // hands over is freed here with delete[] after decoding.
        while ((length = CAsynchronousSendQueue::GetInstance()->GetFrontSend(frame)) > 0)
        {
            packets.push_back(Decode(Bytes(frame, frame + length)));
            delete[] frame;
        }
        return packets;
    }

    // Exactly one result must be queued. It must decode as a final result with that code and that
    // ok byte.
    void ExpectOneResult(uint8_t code, uint8_t ok)
    {
        const std::vector<kyvsim::Packet> results = Results();
        ASSERT_EQ(results.size(), 1u);
        kyvsim::framed::FinalResult result;
        std::string error;
        ASSERT_TRUE(kyvsim::framed::DecodeFinalResult(results[0], result, error)) << error;
        EXPECT_EQ(results[0].code, code);
        EXPECT_EQ(result.ok, ok);
    }

    std::vector<CControlParas*> MasterRecords()
    {
        std::vector<CControlParas*> records;
        CControlParas* record = nullptr;
        // GetFrontRecvKyvLora returns 0 while a record is taken. The records then belong to the
        // caller, which deletes them.
        while (CAsynchronousSendQueue::GetInstance()->GetFrontRecvKyvLora(record) == 0)
        {
            records.push_back(record);
        }
        return records;
    }

    // The download requests the server received (code 5 or 6).
    std::vector<kyvsim::Packet> DownloadRequests(size_t from = 0)
    {
        std::vector<kyvsim::Packet> requests;
        const std::vector<Received> frames = Server(1).Frames();
        for (size_t i = from; i < frames.size(); ++i)
        {
            // Only frames that decoded, with code 5 or 6, count. from skips frames received before
            // it.
            if (frames[i].decoded && (frames[i].packet.code == 5 || frames[i].packet.code == 6))
            {
                requests.push_back(frames[i].packet);
            }
        }
        return requests;
    }

    bool Installed() const { return kyvtest::UpgradeInstalled(m_board); }
    std::string StepLog() const { return kyvtest::UpgradeStepLog(m_board); }
};

TEST_F(FramedDownloadTest, RadioImageComesOverTheSlotAndGoesToTheMasterModule)
{
    const Bytes image = kyvtest::RadioImage();
    FileOffer offer;
    offer.file = image;
    offer.piece = 700;                   // receives of fewer than 1024 bytes
    offer.trailing = Bytes(40, 0xEE);    // past the length: not the file's
    Connect(offer);
    // The sum is sent in upper-case hex.
    Request(0x60, kyvsim::framed::RadioImageRequestPayload(kFileId, kyvtest::UpperText(kyvsim::Md5Hex(image))));

    const std::vector<kyvsim::Packet> requests = DownloadRequests();
    ASSERT_EQ(requests.size(), 1u);
    // The plain form sends flags 0x40. The gateway download in the MAC form below sends 0xA0.
    EXPECT_EQ(requests[0].flags, 0x40);
    Bytes fileId = kFileId;
    fileId.resize(32, 0);
    EXPECT_EQ(requests[0].payload, fileId);
    // The written file equals the image exactly, so the 40 bytes offered after the length were not
    // written.
    EXPECT_TRUE(m_board.ReadFile(CUpgradeFiles::kRadioImage) == std::string(image.begin(), image.end()));
    const std::vector<CControlParas*> records = MasterRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->m_type, RECORD_RADIO_DOWNLOAD);
    ASSERT_EQ(records[0]->m_masterFrames.size(), 1u);
    // One record, for the master module, with one frame.
    EXPECT_EQ(records[0]->m_masterFrames[0], (std::vector<unsigned char>{0xFD, 0xFD, 0xFA}));
    // The test owns the records it takes and frees this one.
    delete records[0];
    EXPECT_TRUE(Results().empty());
    // The module API clears it when the flashing ends.
    EXPECT_EQ(m_service->m_bootloader_on_flag.load(), 1);
    EXPECT_EQ(m_service->m_download_flag.load(), 0);
    EXPECT_THAT(StepLog(), HasSubstr("Info CC2640 Upgrade step 2 BootloaderThroughSendAndReceive Header receive ok!\n"
                                     "Info CC2640 Upgrade step 3 BootloaderThroughReceive ok and write to file ok!\n"));
    EXPECT_THAT(StepLog(), HasSubstr("Info CC2640 Upgrade step 4 Receive all check md5 ok, do CC2640 upgrade!\n"));
    ExpectReceiving();
}

TEST_F(FramedDownloadTest, RadioDownloadsThatFailReportAndGiveTheSlotBack)
{
    const Bytes image = kyvtest::RadioImage();
    Bytes other = image;
    // Flipping one bit at byte 1000 keeps the length but changes the sum.
    other[1000] ^= 0x10;
    struct SCase
    {
        const char* name;
        FileOffer offer;
        const char* step;
    };
    // Builds an offer from the six fields. drop is set when fewer bytes are sent than the file
    // holds, or the header reply is shorter than 27 bytes. For example, "status 0" sends 0 bytes
    // and drops, while "wrong sum" sends SIZE_MAX with a 27-byte header and does not.
    auto offer = [&](const Bytes& file, uint8_t status, int64_t announced, size_t headerBytes, size_t sent) {
        FileOffer made;
        made.file = file;
        made.status = status;
        made.announced = announced;
        made.headerBytes = headerBytes;
        made.sent = sent;
        made.drop = sent < file.size() || headerBytes < 27;
        return made;
    };
    const SCase cases[] = {
        {"status 0", offer(image, 0, -1, 27, 0), "Info CC2640 Upgrade step 2 CC2640 firmware status failed!"},
        {"wrong sum", offer(other, 1, -1, 27, SIZE_MAX), "Info CC2640 Upgrade step 4 Receive all check md5 failed!"},
        {"cut transfer", offer(image, 1, -1, 27, 70000), "Error CC2640 Upgrade step 3 BootloaderThroughReceive failed!"},
        {"cut header reply", offer(image, 1, -1, 20, 0),
         "Info CC2640 Upgrade step 1 BootloaderThroughSendAndReceive return failed!"},
        {"one byte short", offer(kyvtest::RadioImage(131071), 1, -1, 27, SIZE_MAX),
         "Info CC2640 Upgrade step 2 CC2640 firmware status failed!"},
        {"oversized", offer(image, 1, 0x7FFFFFFF, 27, 0), "Info CC2640 Upgrade step 2 CC2640 firmware status failed!"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_board.WriteFile("/tmp/upgrade.txt", "");
        Connect(c.offer);
        Request(0x60, kyvsim::framed::RadioImageRequestPayload(kFileId, kyvsim::Md5Hex(image)));
        // Each failure queues exactly one result with code 0x60 and ok 0. It queues no master
        // record and leaves both flags at 0.
        ExpectOneResult(0x60, 0);
        EXPECT_TRUE(MasterRecords().empty());
        EXPECT_EQ(m_service->m_bootloader_on_flag.load(), 0);
        EXPECT_EQ(m_service->m_download_flag.load(), 0);
        EXPECT_THAT(StepLog(), HasSubstr(std::string(c.step) + "\n"));
        EXPECT_THAT(StepLog(), Not(HasSubstr("step 4 Receive all check md5 ok")));
        // After an offer without a drop, the slot is still open and must be read again. After a
        // drop, receiving is only stopped.
        if (!c.offer.drop)
        {
            ExpectReceiving();
        }
        else
        {
            m_output += CaptureOutput([&] { StopReceiving(); });
        }
    }
}

// The download thread is held where it queues the failed result (the store
// is locked, and building the result reads it): the download flag must be
// down by then, or the forwarding threads, which drop what they take while
// it is up, could drop the only failure the server would hear.
TEST_F(FramedDownloadTest, FailedDownloadLowersItsFlagBeforeItsResultIsQueued)
{
    // Polls every 2 ms until the condition holds or the time runs out. It then checks once more,
    // so a condition met at the deadline still counts.
    auto waitFor = [](const std::function<bool()>& done, int milliseconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (!done() && std::chrono::steady_clock::now() < end)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    };
    const Bytes image = kyvtest::RadioImage();
    FileOffer offer;
    offer.file = image;
    offer.sent = 0; // the header reply, then the server stays silent
    Connect(offer);
    // Stays -1 unless step 3's failure is logged while the store is held. In that case the check
    // at the end fails.
    int flagAtResult = -1;
    m_output += CaptureOutput([&] {
        ASSERT_TRUE(Server(1).SendRequest(0x60, kyvsim::framed::RadioImageRequestPayload(kFileId, kyvsim::Md5Hex(image))));
        ASSERT_TRUE(waitFor([&] { return StepLog().find("step 2 BootloaderThroughSendAndReceive Header receive ok") !=
                                         std::string::npos; },
                            10000));
        // The store stays locked while this lambda runs, so the download thread stops where it
        // queues its result. Dropping the connection fails step 3. The flag is then read within
        // 1000 ms while that thread is still held.
        CParametersConfig::GetInstance()->EditPending([&](CParameterKyvLora&) {
            Server(1).DropConnection();
            if (waitFor([&] { return StepLog().find("step 3 BootloaderThroughReceive failed") != std::string::npos; },
                        10000))
            {
                waitFor([&] { return m_service->m_download_flag.load() == 0; }, 1000);
                flagAtResult = m_service->m_download_flag.load();
            }
        });
        // Runs after the lambda has released the store, so the held download can queue its result
        // and end.
        ASSERT_TRUE(m_service->WaitDownloadsEnded(20000));
    });
    EXPECT_EQ(flagAtResult, 0) << m_output;
    ExpectOneResult(0x60, 0);
    EXPECT_EQ(m_service->m_bootloader_on_flag.load(), 0);
    m_output += CaptureOutput([&] { StopReceiving(); });
}

TEST_F(FramedDownloadTest, GatewayPackageAndImageAreInstalledAfterTheirChecks)
{
    UseMacForm();
    const Bytes archive(9000, 0x21);
    FileOffer offer;
    offer.file = archive;
    // This file must be gone after the package download.
    m_board.WriteFile("/tmp/upgrade/stale", "x");
    Connect(offer);
    Request(0x66, kyvsim::framed::GatewayUpgradeRequestPayload(1, kFileId, kyvsim::Md5Hex(archive)));
    std::vector<kyvsim::Packet> requests = DownloadRequests();
    ASSERT_EQ(requests.size(), 1u);
    // In the MAC form the download request has flags 0xA0 and a 33-byte payload. Its first byte is
    // the 1 given in the upgrade request.
    EXPECT_EQ(requests[0].flags, 0xA0);
    ASSERT_EQ(requests[0].payload.size(), 33u);
    EXPECT_EQ(requests[0].payload[0], 1);
    EXPECT_FALSE(m_board.Exists("/tmp/upgrade/stale"));
    EXPECT_TRUE(m_board.ReadFile(CUpgradeFiles::kGatewayPackage) == std::string(archive.begin(), archive.end()));
    // The package stores SysUpgrade 2 and runs the upgrade script. No final result is queued, even
    // though the next step line logs the upgrade as failed.
    EXPECT_THAT(m_board.ReadFile("/etc/config/system"), HasSubstr(kyvtest::UciLine("SysUpgrade", "2")));
    EXPECT_TRUE(HasCall("upgrade_ap_software.sh"));
    EXPECT_THAT(StepLog(), HasSubstr("Info AP Upgrade step 4 Receive all check md5 ok, do AP upgrade!\n"
                                     "Info AP Upgrade step 0 AP upgrade failed start KyvLora Serial and Thread Receive "
                                     "Datas!\n"));
    EXPECT_TRUE(Results().empty());
    ExpectReceiving();

    struct SCase
    {
        const char* name;
        Bytes file;
        bool installed;
    };
    // The three images differ only in the text given to GatewayImage. Only the first is installed;
    // the other two are refused.
    const SCase cases[] = {
        {"image for this board", kyvtest::GatewayImage(), true},
        {"image without the maker word", kyvtest::GatewayImage("Other wq 0032"), false},
        {"image for another flash", kyvtest::GatewayImage("Zelmor wq 0008"), false},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_board.ClearCalls();
        FileOffer image;
        image.file = c.file;
        Connect(image);
        Request(0x66, kyvsim::framed::GatewayUpgradeRequestPayload(0, kFileId, kyvsim::Md5Hex(c.file)));
        // An installed image runs both the watchdog kill script and sysupgrade on the image path,
        // stores SysUpgrade 1 and queues no result. A refused one queues one failed result with
        // the boot loader flag at 0.
        EXPECT_EQ(HasCall("kill_watchdog.sh"), c.installed);
        EXPECT_EQ(HasCall("sysupgrade -v -n " + m_board.Path(CUpgradeFiles::kGatewayImage)), c.installed);
        if (c.installed)
        {
            EXPECT_TRUE(Results().empty());
            EXPECT_THAT(m_board.ReadFile("/etc/config/system"), HasSubstr(kyvtest::UciLine("SysUpgrade", "1")));
        }
        else
        {
            ExpectOneResult(0x66, 0);
            EXPECT_EQ(m_service->m_bootloader_on_flag.load(), 0);
        }
        ExpectReceiving();
    }
}

TEST_F(FramedDownloadTest, GatewayRequestWithoutMacFormFailsAndReceivingGoesOn)
{
    FileOffer offer;
    offer.file = kyvtest::GatewayImage();
    Connect(offer);
    Request(0x66, kyvsim::framed::GatewayUpgradeRequestPayload(0, kFileId, kyvsim::Md5Hex(offer.file)));
    ExpectOneResult(0x66, 0);
    EXPECT_TRUE(DownloadRequests().empty());
    EXPECT_EQ(m_service->m_bootloader_on_flag.load(), 0);
    EXPECT_EQ(m_service->m_download_flag.load(), 0);
    // A short payload is answered and starts nothing.
    Request(0x60, Bytes(66, 0));
    EXPECT_TRUE(Results().empty());
    EXPECT_TRUE(DownloadRequests().empty());
    ExpectReceiving();
    EXPECT_FALSE(Installed());
}

TEST_F(FramedDownloadTest, StartReportOfTheLastUpgrade)
{
    struct SCase
    {
        int stored;
        bool radioFiles;
        int reported; // -1: nothing reported
        const char* next;
        bool radioRecord;
    };
    // Traced through the cases: stored 0, 2 and 5 report ok 1, stored 1 and 3 report ok 0, and 7
    // reports nothing. Without radio files every case stores step 4 next. With radio files, stored
    // 2 reports nothing, stores 5 and queues one master record. killall return_version.sh runs
    // only for stored 2.
    const SCase cases[] = {
        {0, false, 1, "4", false}, {1, false, 0, "4", false}, {2, false, 1, "4", false}, {3, false, 0, "4", false},
        {5, false, 1, "4", false}, {7, false, -1, "4", false}, {2, true, -1, "5", true},
    };
    // Starting at true makes the first case, which has no radio files, rewrite the store and read
    // it again. Later cases do this only when the flag changes.
    bool radioFiles = true;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.stored);
        if (c.radioFiles != radioFiles)
        {
            radioFiles = c.radioFiles;
            kyvtest::WriteUciStore(m_board, {{"SysHave2640", c.radioFiles ? "1" : "0"}});
            m_output += CaptureOutput([] { CParametersConfig::GetInstance()->ReadSystemParas(); });
        }
        m_board.ClearCalls();
        // The stored step is passed straight in, so each case is independent of the value in the
        // store file.
        m_output += CaptureOutput([&] { m_protocol->ProcessSystemUpgradeInit(c.stored); });
        if (c.reported < 0)
        {
            EXPECT_TRUE(Results().empty());
        }
        else
        {
            ExpectOneResult(0x66, static_cast<uint8_t>(c.reported));
        }
        const std::vector<CControlParas*> records = MasterRecords();
        EXPECT_EQ(records.size(), c.radioRecord ? 1u : 0u);
        for (CControlParas* record : records)
        {
            delete record;
        }
        EXPECT_THAT(m_board.ReadFile("/etc/config/system"), HasSubstr(kyvtest::UciLine("SysUpgrade", c.next)));
        EXPECT_EQ(HasCall("killall return_version.sh"), c.stored == 2);
    }
}

// The service's start-up gives the result of that report: a store that
// refuses the next step fails it (the daemon then logs its start-up as
// failed).
TEST_F(FramedDownloadTest, StartUpFailsWhenTheUpgradeStepCannotBeStored)
{
    // A uci that refuses every change and reads as the stand-in does.
    m_board.WriteFile("/refusing/uci", std::string("#!/bin/sh\n[ \"$1\" = set ] && exit 1\nexec \"") +
                                           KYV_BOARD_BIN_DIR + "/uci\" \"$@\"\n");
    // The script exits 1 on every uci set and passes all other commands to the board's uci.
    chmod(m_board.Path("/refusing/uci").c_str(), 0755);
    const std::string path = std::getenv("PATH");
    const std::string store = m_board.ReadFile("/etc/config/system");
    // Both runs start from a store holding SysUpgrade 1, so Init queues one failed result each
    // time. It tries to store step 4, and that fails only when uci refuses.
    for (const bool refused : {false, true})
    {
        SCOPED_TRACE(refused ? "uci refuses" : "uci writes");
        m_board.WriteFile("/etc/config/system", store + kyvtest::UciLine("SysUpgrade", "1"));
        // The refusing directory goes first on PATH, so its uci is found before the board's.
        setenv("PATH", ((refused ? m_board.Path("/refusing") + ":" : std::string()) + path).c_str(), 1);
        int result = -2;
        m_output += CaptureOutput([&] { result = m_service->Init(); });
        setenv("PATH", path.c_str(), 1);
        // Init returns nonzero exactly when the step could not be stored. PATH is restored before
        // the checks so later steps use the normal tools.
        EXPECT_EQ(result != 0, refused);
        ExpectOneResult(0x66, 0);
        EXPECT_EQ(m_board.ReadFile("/etc/config/system").find(kyvtest::UciLine("SysUpgrade", "4")) != std::string::npos,
                  !refused);
    }
}

} // namespace

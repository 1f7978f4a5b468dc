// The HTTP downloader and the reachability test against a loopback server.
#include "net/http_test_server.h"
#include "net/net_interface/http_download/HttpDownload.h"
#include "net/net_interface/tcp_socket/tcp_socket.h"
#include "support/board_root.h"
#include "support/broker.h"
#include "util/data_convert_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using kyvtest::HttpAnswer;
using kyvtest::HttpTestServer;

namespace {

const char kLocalFile[] = "/tmp/download.bin";

class HttpDownloadTest : public ::testing::Test
{
protected:
    // The downloader is a single shared instance, so each test points it at its own loopback
    // server. The second time-out value is the idle limit, as the stalled-server test shows by
    // lowering it to 300.
    void SetUp() override
    {
        m_download = HttpDownload::GetInstance();
        m_download->m_host = "127.0.0.1";
        m_download->m_port = m_server.Port();
        m_download->SetTimeouts(2000, 2000);
    }

    int Fetch(uint64_t length, const std::string& path = "/mordu/a.bin")
    {
        return m_download->downloadFile(path, kLocalFile, length);
    }

    std::string Local() const { return m_root.Exists(kLocalFile) ? m_root.ReadFile(kLocalFile) : "<none>"; }

    kyvtest::BoardRoot m_root;
    HttpTestServer m_server;
    HttpDownload* m_download = nullptr;
};

// The letters A to Z repeat, so a block that is misplaced or dropped shows up in the compare;
// index 26 is 'A' again.
std::string Body(size_t length)
{
    std::string body;
    for (size_t i = 0; i < length; ++i)
    {
        body.push_back(static_cast<char>('A' + i % 26));
    }
    return body;
}

} // namespace

TEST_F(HttpDownloadTest, RequestIsTheExactGetLine)
{
    m_server.SetAnswer({{HttpTestServer::Header(200, 4) + "abcd"}});
    ASSERT_EQ(Fetch(4), 0);
    // The request line ends in a bare line feed and the host line in two CR LF pairs: 25 + 1 + 5 +
    // 8 + 4 = 43 bytes.
    const std::string sample = HttpDownload::BuildRequest("/mordu/a.bin", "10.1.2.3");
    EXPECT_EQ(sample, "GET /mordu/a.bin HTTP/1.1\nHost:10.1.2.3\r\n\r\n");
    EXPECT_EQ(sample.size(), 43u);
    const std::string expected = "GET /mordu/a.bin HTTP/1.1\nHost:127.0.0.1\r\n\r\n";
    ASSERT_EQ(m_server.Requests().size(), 1u);
    // The server saw the same form with m_host filled in.
    EXPECT_EQ(m_server.Requests()[0], expected);
}

// The header ends at its empty line, whatever its number of lines and however
// the answer is cut into blocks; the body stops at the expected length.
TEST_F(HttpDownloadTest, AnswersOfTheServer)
{
    const std::string body = Body(25000);
    const std::string nineLines = "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\nE: 5\r\nF: 6\r\nG: 7\r\nH: 8\r\n\r\n";
    const std::string shortHeader = "HTTP/1.1 200 OK\r\nContent-Length: 25000\r\n\r\n";
    // Each answer gives the blocks to send, a pause between them and whether the line stays open
    // afterwards. Every case asks for 25000 bytes.
    struct Case
    {
        const char* name;
        HttpAnswer answer;
        int result;
        std::string file;
    } cases[] = {
        {"nine header lines and body in one block", {{nineLines + body}}, 0, body},
        {"header alone, body in later blocks", {{nineLines, body.substr(0, 10000), body.substr(10000)}, 30}, 0, body},
        {"two header lines", {{shortHeader + body}}, 0, body},
        {"bare line feeds", {{"HTTP/1.1 200 OK\nX: y\n\n" + body}}, 0, body},
        {"empty line cut between blocks", {{"HTTP/1.1 200 OK\r\n\r", "\n" + body}, 20}, 0, body},
        {"held open after the body", {{shortHeader + body}, 0, true}, 0, body},
        {"more bytes than expected", {{shortHeader + body + "TRAILING"}}, 0, body},
        {"closed after half the body", {{shortHeader + body.substr(0, 12500)}}, HttpDownload::kShortBody,
         body.substr(0, 12500)},
        {"status 404", {{HttpTestServer::Header(404, 9) + "not found"}}, HttpDownload::kBadResponse, ""},
        {"status 500 held open", {{HttpTestServer::Header(500, 0)}, 0, true}, HttpDownload::kBadResponse, ""},
        {"no status line", {{"garbage\r\n\r\n" + body}}, HttpDownload::kBadResponse, ""},
        {"closed before any answer", {{}}, HttpDownload::kBadResponse, ""},
        {"closed inside the header", {{"HTTP/1.1 200 OK\r\nX: "}}, HttpDownload::kBadResponse, ""},
        {"header without end", {{std::string(12000, 'h')}, 0, true}, HttpDownload::kBadResponse, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_server.SetAnswer(c.answer);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Fetch(body.size()), c.result);
        // Held lines end with the body, not with the idle time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1800));
        // A refused answer leaves an empty local file rather than the previous case's body, and a
        // cut body keeps the 12500 bytes that arrived.
        EXPECT_EQ(Local(), c.file);
    }
}

TEST_F(HttpDownloadTest, StalledServerEndsAtTheIdleTimeOut)
{
    m_download->SetTimeouts(2000, 300);
    // The header promises 100 bytes but only 9 arrive and the line is held, so the idle limit of
    // 300 ends the fetch well before 2 s.
    m_server.SetAnswer({{HttpTestServer::Header(200, 100) + "only part"}, 0, true});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Fetch(100), HttpDownload::kTimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(HttpDownloadTest, SlowBodyWithinTheIdleTimeOutArrives)
{
    m_download->SetTimeouts(2000, 500);
    // A pause of 150 between blocks stays below the idle limit of 500, so all three two-byte
    // blocks arrive.
    m_server.SetAnswer({{HttpTestServer::Header(200, 6), "ab", "cd", "ef"}, 150, true});
    EXPECT_EQ(Fetch(6), 0);
    EXPECT_EQ(Local(), "abcdef");
}

TEST_F(HttpDownloadTest, LocalFileThatCannotBeWrittenIsItsOwnError)
{
    m_server.SetAnswer({{HttpTestServer::Header(200, 4) + "abcd"}});
    // The answer is sound and only the local path fails, which gets its own code.
    EXPECT_EQ(m_download->downloadFile("/a.bin", "/no/such/dir/a.bin", 4), HttpDownload::kLocalFileFailed);
}

TEST_F(HttpDownloadTest, ClosedPortFailsTheConnect)
{
    // A free loopback port has no listener, so the connect is refused.
    m_download->m_port = kyvtest::FreeLoopbackPort();
    EXPECT_EQ(Fetch(4), HttpDownload::kConnectFailed);
}

// Texts from server packets that would change the request are refused
// before any connection is made.
TEST_F(HttpDownloadTest, UnfitPathsAndHostsAreRefused)
{
    struct Case
    {
        const char* path;
        std::string host;
    } cases[] = {
        {"/a b.bin", "127.0.0.1"},
        {"/a.bin\r\nX: y", "127.0.0.1"},
        {"/a.bin\nX", "127.0.0.1"},
        {"/../etc/passwd", "127.0.0.1"},
        {"", "127.0.0.1"},
        {"/a.bin", "127.0.0.1\r\nX: y"},
        {"/a.bin", "host name"},
        {"/a.bin", "-host"},
        {"/a.bin", "host;rm"},
        {"/a.bin", ""},
        {"/a.bin", std::string(254, 'a')},
    };
    // The 254-letter host contains no unfit character, so its length alone refuses it.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.path) + " | " + c.host);
        m_download->m_host = c.host;
        EXPECT_EQ(Fetch(4, c.path), HttpDownload::kRefusedText);
    }
    EXPECT_TRUE(m_server.Requests().empty());
}

TEST(TcpReachability, OpenAndClosedPorts)
{
    kyvtest::BoardRoot root;
    HttpTestServer server;
    CTcpSocket* test = CTcpSocket::GetInstance();
    // InitIp returns 0 when the port accepts and -1 when it does not.
    EXPECT_EQ(test->InitIp("127.0.0.1", static_cast<unsigned int>(server.Port()), 15), 0);
    test->CloseNew();
    // The port's upper bits are ignored.
    EXPECT_EQ(test->InitIp("127.0.0.1", 0x10000u + static_cast<unsigned int>(server.Port()), 15), 0);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(test->InitIp("127.0.0.1", static_cast<unsigned int>(kyvtest::FreeLoopbackPort()), 15), -1);
    // A refused loopback connect fails at once, well within 2 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(TcpReachability, UnresolvedNameFails)
{
    KYV_REQUIRE_SANDBOX();
    kyvtest::BoardRoot root;
    CTcpSocket* test = CTcpSocket::GetInstance();
    // Names under .invalid are reserved and never resolve, so InitIp returns -1 without any server
    // being involved.
    EXPECT_EQ(test->InitIp("no-such-host.invalid", 80, 15), -1);
}

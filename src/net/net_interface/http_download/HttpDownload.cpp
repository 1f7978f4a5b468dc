/*
 * Downloads one file over HTTP/1.1. The path and host are checked, a socket connects with a
 * bounded wait, the GET request is sent, and the reply is streamed through a parser into a local
 * file. The parser is a small state machine: it gathers the header up to a size limit, accepts
 * only status 200, and then passes body bytes to a sink until the expected length is reached.
 * Every socket wait uses poll with a time-out, so a silent server ends the transfer with
 * kTimedOut. The singleton takes its host from the MQTT broker address until setDowmLoadFile
 * replaces it.
 */
#include "net/net_interface/http_download/HttpDownload.h"

#include "configurator/parameters_config.h"
#include "util/board.h"
#include "util/data_convert_util.h"
#include "util/logger.h"
#include "util/net_address.h"
#include "util/stdio_file.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

HttpDownload* HttpDownload::m_instance = nullptr;
CMutex HttpDownload::m_mutex;

namespace {

constexpr int kHttpOk = 200;

// A descriptor closed when it goes out of scope.
class CScopedFd
{
public:
    explicit CScopedFd(int fd) : m_fd(fd) {}
    ~CScopedFd() { CloseDescriptor(m_fd); }
    CScopedFd(const CScopedFd&) = delete;
    CScopedFd& operator=(const CScopedFd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Waits for the descriptor to become ready; 1 ready, 0 time-out, -1 error.
int WaitReady(int fd, short events, int timeoutMs)
{
    pollfd entry{fd, events, 0};
    for (;;)
    {
        const int ready = poll(&entry, 1, timeoutMs);
        // A signal during the wait restarts it with the full time-out, so the total wait can
        // exceed timeoutMs.
        if (ready < 0 && errno == EINTR)
        {
            continue;
        }
        return ready < 0 ? -1 : (ready == 0 ? 0 : 1);
    }
}

// Non-blocking connect bounded by the time-out: 0, or a Result.
int ConnectWithin(int fd, const sockaddr_in& address, int timeoutMs)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    // The socket stays non-blocking after connect, which is why the send and receive loops poll
    // before each call and treat EAGAIN as a retry.
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
    {
        return HttpDownload::kConnectFailed;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
    {
        return 0;
    }
    // EINPROGRESS means the connect goes on in the background; its outcome shows up as writability
    // and is read from SO_ERROR.
    if (errno != EINPROGRESS)
    {
        return HttpDownload::kConnectFailed;
    }
    const int ready = WaitReady(fd, POLLOUT, timeoutMs);
    if (ready == 0)
    {
        return HttpDownload::kTimedOut;
    }
    int error = 0;
    socklen_t size = sizeof(error);
    if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
    {
        return HttpDownload::kConnectFailed;
    }
    return 0;
}

} // namespace

bool CHttpResponseParser::Deliver(const unsigned char* bytes, size_t count)
{
    // The body never gets more than m_expected bytes: with 100 expected and 80 already delivered,
    // a 50-byte block passes 30 and drops the rest.
    const uint64_t room = m_expected - m_body;
    const size_t take = count < room ? count : static_cast<size_t>(room);
    // A failing sink stops delivery, and the delivered count stays as it was.
    if (take > 0 && !m_sink(bytes, take))
    {
        return false;
    }
    m_body += take;
    if (m_body >= m_expected)
    {
        m_state = kComplete;
    }
    return true;
}

bool CHttpResponseParser::ParseHeader()
{
    // Status line: "HTTP/1.x NNN ...".
    const size_t lineEnd = m_header.find('\n');
    const std::string line = m_header.substr(0, lineEnd);
    if (line.compare(0, 5, "HTTP/") != 0)
    {
        m_state = kBadHeader;
        return false;
    }
    const size_t space = line.find(' ');
    // At least three characters must follow the first space. In "HTTP/1.1 200 OK" the space is at
    // 8, so 12 <= 15 passes and the digits at 9 to 11 give 200.
    if (space == std::string::npos || space + 4 > line.size())
    {
        m_state = kBadHeader;
        return false;
    }
    int status = 0;
    for (size_t i = space + 1; i < space + 4; ++i)
    {
        if (line[i] < '0' || line[i] > '9')
        {
            m_state = kBadHeader;
            return false;
        }
        status = status * 10 + (line[i] - '0');
    }
    m_status = status;
    // Any status but 200, redirects included, ends the parse with kBadStatus and keeps the code
    // for the log.
    if (status != kHttpOk)
    {
        m_state = kBadStatus;
        return false;
    }
    // An expected length of 0 completes at the header, so no body bytes are written.
    m_state = m_expected == 0 ? kComplete : kBody;
    return true;
}

bool CHttpResponseParser::Feed(const unsigned char* bytes, size_t count)
{
    if (m_state == kBody)
    {
        return Deliver(bytes, count);
    }
    // Bytes fed after completion or after a failed parse are ignored and reported as success.
    if (m_state != kHeader)
    {
        return true;
    }
    const size_t before = m_header.size();
    // The header buffer grows to kMaxHeader at most and drops bytes beyond it; a header with no
    // end within that limit becomes kBadHeader.
    const size_t room = kMaxHeader - before;
    m_header.append(reinterpret_cast<const char*>(bytes), count < room ? count : room);
    // The empty line may span this block and the last one: search from a
    // little before the new bytes.
    const size_t from = before >= 3 ? before - 3 : 0;
    size_t end = std::string::npos;
    for (size_t i = from; i < m_header.size(); ++i)
    {
        // Whichever comes first, a CRLF pair or a bare LF pair, ends the header.
        if (m_header.compare(i, 4, "\r\n\r\n") == 0)
        {
            end = i + 4;
            break;
        }
        if (m_header.compare(i, 2, "\n\n") == 0)
        {
            end = i + 2;
            break;
        }
    }
    if (end == std::string::npos)
    {
        if (m_header.size() >= kMaxHeader)
        {
            m_state = kBadHeader;
        }
        return true;
    }
    // Bytes after the terminator are cut off here and handed to the body below.
    m_header.resize(end);
    if (!ParseHeader())
    {
        return true;
    }
    // used counts this block's header bytes. A 200-byte header arriving as 150 + 100 gives before
    // 150, end 200 and used 50, so the block's last 50 bytes go to the body.
    const size_t used = end - before;
    // A block that ends exactly at the header, or a parse that completed with no body expected,
    // returns true without delivering.
    return m_state != kBody || used >= count || Deliver(bytes + used, count - used);
}

HttpDownload::HttpDownload()
{
    CParametersConfig::GetInstance()->GetMqttBrokerIP(m_host);
}

HttpDownload* HttpDownload::GetInstance()
{
    if (m_instance == nullptr)
    {
        CMutexGuard guard(m_mutex);
        if (m_instance == nullptr)
        {
            m_instance = new HttpDownload();
        }
    }
    return m_instance;
}

void HttpDownload::setDowmLoadFile(const std::string& host, int port, const std::string& first,
                                   const std::string& second, int number)
{
    m_host = host;
    m_port = port;
    m_fileFirst = first;
    m_fileSecond = second;
    m_fileNumber = number;
}

int HttpDownload::createThread()
{
    // On success the thread is detached, so it is never joined and its resources are freed when it
    // ends.
    const int result = pthread_create(&m_thread, nullptr, &HttpDownload::threadRun, this);
    if (result != 0)
    {
        KYV_LOG_ERROR("<ERROR>\t<RecvDataParseCenter>\tCreate thread init failed, ret =" + std::to_string(result));
    }
    else
    {
        KYV_LOG_INFO("<INFO>\t<RecvDataParseCenter>\tCreate thread init success, ret =" + std::to_string(result));
        pthread_detach(m_thread);
    }
    return result;
}

void HttpDownload::SetTimeouts(int connectMs, int idleMs)
{
    m_connectTimeoutMs = connectMs;
    m_idleTimeoutMs = idleMs;
}

bool HttpDownload::IsSafeRequestText(const std::string& text)
{
    // Rejects empty text, CR, LF, spaces, NUL and any "..", so the path can neither split the
    // request line nor add header lines.
    return !text.empty() && text.find_first_of("\r\n ") == std::string::npos &&
           text.find('\0') == std::string::npos && text.find("..") == std::string::npos;
}

std::string HttpDownload::BuildRequest(const std::string& serverPath, const std::string& host)
{
    return "GET " + serverPath + " HTTP/1.1\nHost:" + host + "\r\n\r\n";
}

int HttpDownload::downloadFile(const std::string& serverPath, const std::string& localFile, uint64_t expectedLength)
{
    // Path and host come from server packets and end up in the request line.
    if (!IsSafeRequestText(serverPath) || CDatasCheck::IsServerAddress(m_host) != 0)
    {
        // A nonzero answer from IsServerAddress refuses the host, just as an unfit path is
        // refused.
        KYV_LOG_ERROR("download refused: path or host unfit for a request");
        return kRefusedText;
    }
    const std::string request = BuildRequest(serverPath, m_host);
    // CScopedFd closes the socket on every return below, including the early failure codes.
    CScopedFd socketFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socketFd.Get() < 0)
    {
        return kNoSocket;
    }
    in_addr address{};
    if (ResolveIpv4(m_host.c_str(), &address) != 0)
    {
        return kHostNotResolved;
    }
    // ConnectWithin returns 0 or one of the class's result codes, which is passed on as it stands.
    const int connected =
        ConnectWithin(socketFd.Get(), MakeIpv4Address(address, static_cast<unsigned int>(m_port)), m_connectTimeoutMs);
    if (connected != 0)
    {
        return connected;
    }
    size_t sent = 0;
    while (sent < request.size())
    {
        // Each part of the request waits at most the idle time-out for room in the send buffer.
        if (WaitReady(socketFd.Get(), POLLOUT, m_idleTimeoutMs) != 1)
        {
            return kTimedOut;
        }
        const ssize_t written = send(socketFd.Get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (written < 0 && errno != EINTR && errno != EAGAIN)
        {
            return kConnectFailed;
        }
        // EINTR and EAGAIN count as zero bytes written, and the loop polls again.
        sent += written > 0 ? static_cast<size_t>(written) : 0;
    }
    return Transfer(socketFd.Get(), localFile, expectedLength);
}

int HttpDownload::Transfer(int fd, const std::string& localFile, uint64_t expectedLength)
{
    // The local file is created and truncated before the reply is read, so it exists whatever the
    // outcome.
    CStdioFile file = OpenStdioFile(CBoard::Path(localFile), "wb");
    if (!file)
    {
        KYV_LOG_ERROR("download: local file %s cannot be written", localFile.c_str());
        return kLocalFileFailed;
    }
    FILE* out = file.get();
    // The sink writes each body block straight to the file; a short fwrite makes Feed return
    // false.
    CHttpResponseParser parser(expectedLength, [out](const unsigned char* bytes, size_t count) {
        return fwrite(bytes, 1, count, out) == count;
    });
    std::vector<unsigned char> block(kBlockSize);
    uint64_t received = 0;
    // Loops while the header or the body is still open; every other state ends the loop at once.
    while (parser.GetState() == CHttpResponseParser::kHeader || parser.GetState() == CHttpResponseParser::kBody)
    {
        const int ready = WaitReady(fd, POLLIN, m_idleTimeoutMs);
        if (ready == 0)
        {
            return kTimedOut;
        }
        // A poll error becomes count -1 and, unless errno is EINTR or EAGAIN, gives kReadFailed.
        const ssize_t count = ready < 0 ? -1 : recv(fd, block.data(), block.size(), 0);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
        {
            continue;
        }
        if (count < 0)
        {
            return kReadFailed;
        }
        if (count == 0)
        {
            // The server closing ends the loop, and the parser state at that point decides the
            // result below.
            break;
        }
        received += static_cast<uint64_t>(count);
        if (!parser.Feed(block.data(), static_cast<size_t>(count)))
        {
            KYV_LOG_ERROR("download: local file %s cannot be written", localFile.c_str());
            return kLocalFileFailed;
        }
        // The progress log is skipped when the expected length is 0, so it never divides by zero.
        if (expectedLength > 0)
        {
            KYV_LOG_DEBUG("receive  %%%f  \n", static_cast<double>(received) / static_cast<double>(expectedLength) * 100.0);
        }
    }
    // Flushed before the result so buffered body bytes reach the file; a flush failure overrides
    // every parse state.
    if (fflush(out) != 0)
    {
        return kLocalFileFailed;
    }
    // A complete parse gives kOk; a non-200 status, a bad header or a close inside the header
    // gives kBadResponse; a close inside the body gives kShortBody.
    switch (parser.GetState())
    {
    case CHttpResponseParser::kComplete:
        KYV_LOG_DEBUG("------------------------------------->receive  success\n");
        return kOk;
    case CHttpResponseParser::kBadStatus:
        KYV_LOG_ERROR("download: server answered status %d", parser.Status());
        return kBadResponse;
    case CHttpResponseParser::kBadHeader:
        return kBadResponse;
    default:
        // The server closed before the header ended or the body was whole.
        return parser.GetState() == CHttpResponseParser::kHeader ? kBadResponse : kShortBody;
    }
}

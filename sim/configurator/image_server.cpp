/*
 * Serves one-shot downloads on a background thread, one connection at a time. Run accepts, and
 * Serve reads a single request whose length FormLength learns from its first bytes, then records
 * it for Requests and WaitForRequests. Serve takes the next queued reply mode or else the set one,
 * and sends the header Answer builds, then the image when the mode allows it. A pipe written once
 * by Stop wakes every poll in Run, ReadRequest and Serve, so a stop ends any wait.
 */
#include "configurator/image_server.h"

#include "server/server_codec.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace kyvsim {
namespace {

constexpr uint8_t kClassicMark0 = 0x49;
constexpr uint8_t kClassicMark1 = 0x26;
constexpr uint8_t kNewMark0 = 0x19;
constexpr uint8_t kNewMark1 = 0x18;
constexpr uint8_t kCodeDownload = 0xD8;
constexpr uint8_t kCodeFactory = 0xD9;
constexpr uint8_t kFactoryFile = 0x01;
constexpr size_t kClassicCodeAt = 8;
constexpr size_t kNewCodeAt = 14;
constexpr size_t kClassicLength = 52;
constexpr size_t kNewLength = 58;
constexpr size_t kFactoryLength = 12;
constexpr size_t kFactoryHeader = 5;
constexpr size_t kExtra = 1024;
constexpr int kRequestWaitMs = 2000;
constexpr int kLookMs = 50;

// Loops over partial sends; a failed or zero-length send gives false, and MSG_NOSIGNAL keeps a
// closed peer from raising SIGPIPE.
bool SendAll(int fd, const uint8_t* data, size_t length)
{
    while (length > 0)
    {
        const ssize_t sent = send(fd, data, length, MSG_NOSIGNAL);
        if (sent <= 0)
        {
            return false;
        }
        data += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

// The request's whole length once its first bytes name the form; 0 while
// they do not yet, SIZE_MAX for no known form. Other frames of the one-shot
// forms (a heartbeat to a server that also serves downloads) are refused at
// their code, so they never hold the next connection back.
size_t FormLength(const CImageServer::Bytes& r)
{
    if (r.size() < 2)
    {
        return 0;
    }
    if (r[0] == kNewMark0 && r[1] == kNewMark1)
    {
        // Example: 10 bytes of a new-form request give 0, since the code byte at index 14 has not
        // arrived yet.
        if (r.size() <= kNewCodeAt)
        {
            return 0;
        }
        return r[kNewCodeAt] == kCodeDownload ? kNewLength : SIZE_MAX;
    }
    if (r[0] != kClassicMark0 || r[1] != kClassicMark1)
    {
        return SIZE_MAX;
    }
    if (r.size() <= kClassicCodeAt)
    {
        return 0;
    }
    switch (r[kClassicCodeAt])
    {
    case kCodeFactory: return kFactoryLength;
    case kCodeDownload: return kClassicLength;
    default: return SIZE_MAX;
    }
}

} // namespace

CImageServer::CImageServer() {}

CImageServer::~CImageServer()
{
    Stop();
}

// Descriptors created before a failure stay open until Stop closes them. Port 0 lets the kernel
// choose, and getsockname reports what it chose.
bool CImageServer::Start(const std::string& address, uint16_t port)
{
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    if (m_listen < 0 || pipe(m_wake) != 0)
    {
        return false;
    }
    const int on = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1 ||
        bind(m_listen, reinterpret_cast<sockaddr*>(&where), sizeof(where)) != 0 || listen(m_listen, 8) != 0)
    {
        return false;
    }
    socklen_t length = sizeof(where);
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&where), &length);
    m_port = ntohs(where.sin_port);
    m_running = true;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CImageServer::Stop()
{
    // The exchange lets only the first Stop wake and join the thread. The wake byte is never read,
    // so the pipe stays readable and every later poll in the thread returns at once.
    if (m_running.exchange(false))
    {
        const char wake = 1;
        (void)!write(m_wake[1], &wake, 1);
        m_thread.join();
    }
    // Closed only after the join, so the thread never polls a closed descriptor.
    for (int* fd : {&m_listen, &m_wake[0], &m_wake[1]})
    {
        if (*fd >= 0)
        {
            close(*fd);
            *fd = -1;
        }
    }
}

void CImageServer::SetImage(const Bytes& image)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_image = image;
    m_md5 = Md5Of(image);
}

void CImageServer::SetMd5(const std::string& hexDigits)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_md5 = hexDigits;
}

std::string CImageServer::Md5() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_md5;
}

std::vector<CImageServer::Bytes> CImageServer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

bool CImageServer::WaitForRequests(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns true at once if enough requests have already come; the predicate also rejects
    // spurious wake-ups.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_requests.size() >= count; });
}

std::string CImageServer::Md5Of(const Bytes& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    return Hex(digest, length);
}

void CImageServer::Run()
{
    while (m_running)
    {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // Blocks until a connection or the wake; on the wake it loops back to the m_running check
        // and exits. Because Serve runs here, a slow or silent connection holds later ones in the
        // backlog.
        if (poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN) != 0)
        {
            continue;
        }
        const int fd = accept(m_listen, nullptr, nullptr);
        if (fd >= 0)
        {
            Serve(fd);
            close(fd);
        }
    }
}

bool CImageServer::ReadRequest(int fd, Bytes& request)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestWaitMs);
    while (std::chrono::steady_clock::now() < end)
    {
        const size_t want = FormLength(request);
        if (want == SIZE_MAX)
        {
            return false;
        }
        if (want != 0 && request.size() >= want)
        {
            return true;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (poll(fds, 2, kLookMs) < 0 || (fds[1].revents & POLLIN) != 0)
        {
            return false;
        }
        if ((fds[0].revents & (POLLIN | POLLHUP)) != 0)
        {
            uint8_t buffer[64];
            // Reads only what the form still lacks, so nothing past the request is taken; before
            // the form is known it reads one byte at a time. Example: a classic request is read
            // byte by byte to 9 bytes, then FormLength gives 52 and one recv asks for at most 43.
            const size_t room = want != 0 ? want - request.size() : 1;
            const ssize_t got = recv(fd, buffer, std::min(room, sizeof(buffer)), 0);
            // Zero means the peer closed before the request was complete.
            if (got <= 0)
            {
                return false;
            }
            request.insert(request.end(), buffer, buffer + got);
        }
    }
    return false;
}

void CImageServer::QueueReplies(const std::vector<EReply>& replies)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queued.insert(m_queued.end(), replies.begin(), replies.end());
}

// Queued replies are used first, oldest first, one per connection; when none are left the set
// reply applies.
CImageServer::EReply CImageServer::NextReply()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_queued.empty())
    {
        return m_reply;
    }
    const EReply reply = m_queued.front();
    m_queued.erase(m_queued.begin());
    return reply;
}

CImageServer::Bytes CImageServer::Answer(const Bytes& request, EReply reply, bool& withImage) const
{
    // Only Status0 gives status 0; every other mode answers status 1.
    const bool good = reply != EReply::Status0;
    const uint8_t status = good ? 1 : 0;
    Bytes answer;
    withImage = false;
    // New form: a 19-byte header echoing request byte 7 and bytes 8 to 13, then the 5-byte tail.
    if (request[0] == kNewMark0)
    {
        // Filled in place: GCC 12 at -O2 misreads inserts into short vectors.
        answer.assign(19, 0);
        const uint8_t head[8] = {kNewMark0, kNewMark1, 0x00, 0x00, 14, 0x49, 0x27, request[7]};
        std::copy(std::begin(head), std::end(head), answer.begin());
        std::copy(request.begin() + 8, request.begin() + 14, answer.begin() + 8);
        const uint8_t tail[5] = {kCodeDownload, 0x00, 0x00, 0x01, status};
        std::copy(std::begin(tail), std::end(tail), answer.begin() + 14);
        withImage = true;
    }
    else if (request[8] == kCodeDownload)
    {
        // Classic download: the request's first 8 bytes echoed, then the tail, 13 bytes in all.
        answer.assign(13, 0);
        std::copy(request.begin(), request.begin() + 8, answer.begin());
        const uint8_t tail[5] = {kCodeDownload, 0x00, 0x00, 0x01, status};
        std::copy(std::begin(tail), std::end(tail), answer.begin() + 8);
        withImage = true;
    }
    else if (request[9] == kFactoryFile)
    {
        // Factory sub-code 1 gets a 5-byte header with status first; any other sub-code gets
        // status and the MD5 text, never followed by the image.
        answer.assign(kFactoryHeader, 0);
        answer[0] = status;
        withImage = true;
    }
    else
    {
        const std::string md5 = Md5();
        answer.assign(1 + md5.size(), status);
        std::copy(md5.begin(), md5.end(), answer.begin() + 1);
    }
    if (reply == EReply::ShortHeader)
    {
        answer.pop_back();
    }
    // Example: Status0 on a classic download sends the 13-byte header with status 0 and no image;
    // ShortHeader sends 12 bytes and no image.
    withImage = withImage && good && reply != EReply::ShortHeader;
    return answer;
}

void CImageServer::Serve(int fd)
{
    Bytes request;
    if (!ReadRequest(fd, request))
    {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
    }
    m_changed.notify_all();
    const EReply reply = NextReply();
    // Returns on any readable event on the connection, whether data or the gateway's close, or on
    // the wake; Run then closes the socket.
    if (reply == EReply::Silent)
    {
        // Until the gateway gives up and closes, or the server stops.
        while (m_running)
        {
            pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0 || (fds[0].revents & (POLLIN | POLLHUP)) != 0)
            {
                return;
            }
        }
        return;
    }
    bool withImage = false;
    const Bytes header = Answer(request, reply, withImage);
    if (!SendAll(fd, header.data(), header.size()) || !withImage)
    {
        return;
    }
    Bytes image;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        image = m_image;
    }
    if (reply == EReply::ShortImage)
    {
        // Example: a 1001-byte image sends 500 bytes.
        image.resize(image.size() / 2);
    }
    else if (reply == EReply::LongImage)
    {
        image.resize(image.size() + kExtra, 0x5A);
    }
    SendAll(fd, image.data(), image.size());
    // Shutting the write side marks the end of the image for the gateway; Run closes the socket
    // after Serve returns.
    shutdown(fd, SHUT_WR);
}

} // namespace kyvsim

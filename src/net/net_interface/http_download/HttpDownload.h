#ifndef KYV_NET_HTTP_DOWNLOAD_H
#define KYV_NET_HTTP_DOWNLOAD_H

#include "util/mutex.h"

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Reads one HTTP/1.1 response as it arrives: the header up to its empty line
// (CRLF CRLF or LF LF), the status 200, then body bytes up to the expected
// length. Holds no socket, so the fuzz target drives it directly.
class CHttpResponseParser
{
public:
    // The header must end within one receive block.
    static constexpr size_t kMaxHeader = 10240;

    enum State
    {
        kHeader,
        kBody,
        kComplete,
        kBadHeader, // no empty line within kMaxHeader, or no status line
        kBadStatus, // a status other than 200
    };

    using BodySink = std::function<bool(const unsigned char* bytes, size_t count)>;

    CHttpResponseParser(uint64_t expectedLength, BodySink sink)
        : m_expected(expectedLength), m_sink(std::move(sink))
    {
    }

    // Takes the next received bytes; bytes past the expected length are
    // ignored. False when the sink refused bytes (the local file failed).
    bool Feed(const unsigned char* bytes, size_t count);

    State GetState() const { return m_state; }
    int Status() const { return m_status; }
    uint64_t BodyReceived() const { return m_body; }

private:
    bool ParseHeader();
    bool Deliver(const unsigned char* bytes, size_t count);

    uint64_t m_expected;
    BodySink m_sink;
    State m_state = kHeader;
    std::string m_header;
    int m_status = 0;
    uint64_t m_body = 0;
};

// Fetches one file with a single HTTP/1.1 GET from the stored host and port
// into a local board file. Runs in the caller's thread and keeps nothing open.
class HttpDownload
{
public:
    static constexpr int kDefaultPort = 43000;
    static constexpr size_t kBlockSize = 10240;

    enum Result
    {
        kOk = 0,
        kHostNotResolved = -1,
        kConnectFailed = -2,
        kNoSocket = -3,
        kLocalFileFailed = -4,
        kBadResponse = -5,   // header unreadable or status other than 200
        kTimedOut = -6,      // connect or idle time-out
        kRefusedText = -7,   // path or host unfit for the request line
        kShortBody = -8,     // connection ended before the expected length
        kReadFailed = -9,
    };

    static HttpDownload* GetInstance();

    // The upgrade handlers write host and port before every download.
    std::string m_host;
    int m_port = kDefaultPort;

    int downloadFile(const std::string& serverPath, const std::string& localFile, uint64_t expectedLength);
    void downloadFile(int, int) {}

    void setDowmLoadFile(const std::string& host, int port, const std::string& first, const std::string& second,
                         int number);
    int createThread();
    static void* threadRun(void*) { return nullptr; }
    void startThread() { m_workFlag = 1; }
    void stopThread() { m_workFlag = 0; }
    void destroyThread() { m_runFlag = 0; }

    // Bounds of a stalled server, so the parsing thread is never held for ever.
    void SetTimeouts(int connectMs, int idleMs);

    // The request line and Host field as sent.
    static std::string BuildRequest(const std::string& serverPath, const std::string& host);
    // Text from a packet fit for the request line: no CR, LF, space or "..".
    static bool IsSafeRequestText(const std::string& text);

private:
    HttpDownload();

    int Transfer(int fd, const std::string& localFile, uint64_t expectedLength);

    pthread_t m_thread{};
    unsigned char m_workFlag = 0;
    unsigned char m_runFlag = 0;
    std::string m_fileFirst;
    std::string m_fileSecond;
    int m_fileNumber = 0;
    int m_connectTimeoutMs = 10000;
    int m_idleTimeoutMs = 30000;

    static HttpDownload* m_instance;
    static CMutex m_mutex;
};

#endif

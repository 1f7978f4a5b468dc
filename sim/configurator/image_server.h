#ifndef KYV_SIM_CONFIGURATOR_IMAGE_SERVER_H
#define KYV_SIM_CONFIGURATOR_IMAGE_SERVER_H

// A download server of the one-shot forms on a loopback TCP port: it takes
// one request per connection, the classic (0xD8, 52 bytes), new (58 bytes)
// or factory (0xD9, 12 bytes: sub-code 0 the checksum, 1 the file) form, and
// answers it as its reply mode says.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kyvsim {

class CImageServer
{
public:
    using Bytes = std::vector<uint8_t>;

    enum class EReply
    {
        Good,        // header with status 1, then the image
        Status0,     // header with status 0
        ShortHeader, // the header without its last byte, then closed
        ShortImage,  // header, half the image, then closed
        LongImage,   // header, the image and 1 KB more
        Silent,      // takes the request and answers nothing
    };

    CImageServer();
    ~CImageServer();
    CImageServer(const CImageServer&) = delete;
    CImageServer& operator=(const CImageServer&) = delete;

    // Listens on the address (any of 127.0.0.0/8) and port (0: a free one).
    bool Start(const std::string& address = "127.0.0.1", uint16_t port = 0);
    void Stop();
    uint16_t Port() const { return m_port; }

    void SetReply(EReply reply) { m_reply = reply; }
    // The replies of the next connections, one each, before the set one.
    void QueueReplies(const std::vector<EReply>& replies);
    // The image served; the checksum given becomes its MD5 unless SetMd5
    // follows.
    void SetImage(const Bytes& image);
    void SetMd5(const std::string& hexDigits);
    std::string Md5() const;

    std::vector<Bytes> Requests() const;
    bool WaitForRequests(size_t count, int timeoutMs) const;

    // The MD5 of bytes as 32 hexadecimal digits.
    static std::string Md5Of(const Bytes& bytes);

private:
    void Run();
    void Serve(int fd);
    bool ReadRequest(int fd, Bytes& request);
    Bytes Answer(const Bytes& request, EReply reply, bool& withImage) const;
    EReply NextReply();

    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    uint16_t m_port = 0;
    std::atomic<EReply> m_reply{EReply::Good};
    std::atomic<bool> m_running{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    Bytes m_image;
    std::string m_md5;
    std::vector<Bytes> m_requests;
    std::vector<EReply> m_queued;
};

} // namespace kyvsim

#endif

#ifndef KYV_UTIL_SOCKET_TCP_H
#define KYV_UTIL_SOCKET_TCP_H

#include <netinet/in.h>

#include <mutex>

class CWakeFd;

// Receives the reply of SendAndReceive; a reply length left above 0 sends
// that many bytes of the reply area (1024 bytes) back on the connection.
using TcpReplyCallback = int (*)(char* received, int& count, char* reply, int& replyLength, void* user);

// The daemon's TCP client: one-shot exchanges, a classic download flow on the
// object's own socket, and the three keyed server connections (1 outer,
// 2 inner, 3 data server) with their stream splitter.
//
// Keyed connections are process-wide: their descriptors live in one table
// (-1 while closed) that every object and thread shares. Each key has one
// lock over its descriptor, held by every send, close and receive on it, so
// a caller waiting for a reply in SendAndReceiveNew is never robbed of it by
// SelectNew, and no descriptor is closed while another thread uses it.
class CSocketTcp
{
public:
    static constexpr char kOuterKey = 1;
    static constexpr char kInnerKey = 2;
    static constexpr char kDataKey = 3;
    static constexpr int kBufferSize = 1024;
    static constexpr int kBootloaderReplySize = 27;
    static constexpr int kConnectBudgetUs = 400000;
    static constexpr int kConnectPauseUs = 80000;

    CSocketTcp();
    ~CSocketTcp();
    CSocketTcp(const CSocketTcp&) = delete;
    CSocketTcp& operator=(const CSocketTcp&) = delete;

    // Address set-up of the one-shot and classic flows.
    int InitHost(const char* host, unsigned int port, unsigned int timeoutSeconds);
    int InitIp(const char* ip, unsigned int port, unsigned int timeoutSeconds);

    int SendAndReceive(TcpReplyCallback callback, void* user, const char* request, int length);
    int Sendto(const char* request, int length);
    int UpdataSend(const char* request, int length);
    int DownloadReceive(char* destination, int size);
    int Close();

    // Keyed connections. Destinations of the receiving operations hold 1024 bytes.
    int InitHostNew(const char* host, unsigned int port, unsigned int timeoutSeconds, char key);
    int InitIpNew(const char* ip, unsigned int port, unsigned int timeoutSeconds, char key);
    int SendDatasNew(char key, const char* bytes, int length);
    int SendAndReceiveNew(char key, const char* request, int length, char* destination, int& received);
    int BootloaderThroughSendAndReceive(char key, const char* request, int length, char* destination,
                                        int& received);
    int BootloaderThroughReceive(char* destination, int fd);
    void CloseNew(char key);
    int SelectNew();
    // Splits one receive of a keyed connection and queues its whole frames.
    void PushDatasToQueue(const char* bytes, int count, char key);

    // The key's descriptor, -1 while closed or for a key other than 1 to 3.
    static int GetSocketFd(char key);
    // Signalled whenever a keyed descriptor is opened or closed, so the
    // thread that blocks on the keyed descriptors polls the new ones.
    static CWakeFd& KeyedChanged();

private:
    struct Settings
    {
        bool m_initialised = false;
        sockaddr_in m_address{};
        int m_timeOut = 1;
        int m_timeOutSendTo = 1;
    };

    Settings Snapshot() const;
    void Store(const sockaddr_in& address, unsigned int timeoutSeconds);
    int InitNew(const sockaddr_in& address, unsigned int timeoutSeconds, char key, const char* name, bool byHost);
    int ExchangeNew(char key, const char* request, int length, char* destination, int& received, int replyLimit);

    mutable std::mutex m_settingsMutex;
    Settings m_settings;
    int m_socket = -1;
};

#endif

/*
 * TCP client calls for talking to a server, in three ways. SendAndReceive and Sendto open,
 * connect, use and close a descriptor of their own on each call, while UpdataSend opens the
 * object's single m_socket and leaves it connected for DownloadReceive. InitHostNew and InitIpNew
 * open up to three process-wide keyed connections shared by every object; sends and request-reply
 * exchanges on a key hold that key's m_io lock. SelectNew polls all keys and feeds what arrives
 * through each key's stream splitter into the asynchronous send queue as frames. The Init calls
 * store the address and time-outs, which every other call reads as a locked snapshot.
 */
#include "util/socket_tcp.h"

#include "data_container/asynchronous_send_queue.h"
#include "util/data_convert_util.h"
#include "util/logger.h"
#include "util/net_address.h"
#include "util/stream_splitter.h"
#include "util/wake_fd.h"

#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// State of one keyed connection. The descriptor is atomic so SelectNew and GetSocketFd can read it
// without m_io, but it is only changed under m_io. Where both locks are taken, m_io comes first
// and m_splitMutex second, in InitNew, CloseNew and SelectNew alike.
struct KeyedConnection
{
    std::atomic<int> m_fd{-1};
    // Held by every send, receive and close on the descriptor.
    std::mutex m_io;
    // Guards the splitter, which is reset whenever the connection is closed or reopened.
    std::mutex m_splitMutex;
    CStreamSplitter m_splitter;
};

constexpr int kKeyCount = 3;
KeyedConnection g_keyed[kKeyCount];
// Signalled each time a keyed descriptor is closed or a new one is published, so a waiter can
// learn that the set SelectNew watches has changed.
CWakeFd g_keyedChanged;
// SelectNew's order: inner, outer, data.
constexpr char kSelectOrder[kKeyCount] = {CSocketTcp::kInnerKey, CSocketTcp::kOuterKey, CSocketTcp::kDataKey};

// Key 1 maps to g_keyed[0] through key 3 to g_keyed[2]; 0, negative and larger keys give null.
KeyedConnection* Keyed(char key)
{
    return key >= 1 && key <= kKeyCount ? &g_keyed[key - 1] : nullptr;
}

// Takes the key's lock and gives its descriptor (-1: closed or no such key).
int LockKey(char key, std::unique_lock<std::mutex>& lock)
{
    KeyedConnection* connection = Keyed(key);
    if (connection == nullptr)
    {
        return -1;
    }
    // The descriptor is read only after the lock is held, so no close or reopen can replace it
    // between the read and the caller's use.
    lock = std::unique_lock<std::mutex>(connection->m_io);
    return connection->m_fd.load();
}

// The time-out is in whole seconds; 0 sets none, so calls on the socket may then block without
// limit.
int SetTimeout(int fd, int option, int seconds)
{
    timeval wait{};
    wait.tv_sec = seconds;
    return setsockopt(fd, SOL_SOCKET, option, &wait, sizeof(wait));
}

// Sends everything, looping over partial sends; the count, or -1 on an error.
int SendAll(int fd, const char* data, int length)
{
    if (fd < 0 || data == nullptr || length < 0)
    {
        return -1;
    }
    int sent = 0;
    while (sent < length)
    {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE on this send; a return of 0 counts
        // as failure so the loop cannot spin without progress.
        const ssize_t result = send(fd, data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (result < 0 && errno == EINTR)
        {
            continue;
        }
        if (result <= 0)
        {
            return -1;
        }
        sent += static_cast<int>(result);
    }
    return sent;
}

// Connects, retrying 80 ms apart while the budget lasts: after EINPROGRESS
// (a connect that outlived the send time-out), or after any error when
// anyError is set. At most 5 attempts. retryLine (may be null) takes the
// error text and the retry number.
int ConnectWithRetry(int fd, const sockaddr_in& address, bool anyError, const char* retryLine)
{
    // errno is cleared before each attempt so the retry test sees only that attempt's code.
    errno = 0;
    int result = ConnectBlocking(fd, address);
    // Attempt k+1 runs only while k pauses stay under the budget; with anyError false, any error
    // other than EINPROGRESS ends the loop at once.
    for (int k = 1; result != 0 && (anyError || errno == EINPROGRESS) &&
                    k * CSocketTcp::kConnectPauseUs < CSocketTcp::kConnectBudgetUs;
         ++k)
    {
        if (retryLine != nullptr)
        {
            printf(retryLine, strerror(errno), k);
        }
        usleep(CSocketTcp::kConnectPauseUs);
        errno = 0;
        result = ConnectBlocking(fd, address);
        if (result != 0 && errno == EISCONN)
        {
            // The earlier attempt completed in the meantime.
            result = 0;
        }
    }
    return result;
}

int ReceiveOnce(int fd, char* buffer, int size, int flags)
{
    ssize_t count;
    do
    {
        // Only EINTR is retried: 0 means the peer closed and -1 a time-out or error, both passed
        // on to the caller.
        count = recv(fd, buffer, static_cast<size_t>(size), flags);
    } while (count < 0 && errno == EINTR);
    return static_cast<int>(count);
}

} // namespace

CSocketTcp::CSocketTcp()
{
    // Sending to a peer that has closed must fail, not end the process.
    signal(SIGPIPE, SIG_IGN);
}

CSocketTcp::~CSocketTcp()
{
    // Only m_socket is closed; the keyed connections are process-wide and outlive any object.
    Close();
}

CSocketTcp::Settings CSocketTcp::Snapshot() const
{
    // A copy taken under the lock keeps the address and time-outs consistent while another thread
    // calls an Init.
    std::lock_guard<std::mutex> lock(m_settingsMutex);
    return m_settings;
}

void CSocketTcp::Store(const sockaddr_in& address, unsigned int timeoutSeconds)
{
    std::lock_guard<std::mutex> lock(m_settingsMutex);
    m_settings.m_address = address;
    // Both time-outs take the same value; only Sendto reads m_timeOutSendTo.
    m_settings.m_timeOut = static_cast<int>(timeoutSeconds);
    m_settings.m_timeOutSendTo = static_cast<int>(timeoutSeconds);
    m_settings.m_initialised = true;
}

int CSocketTcp::GetSocketFd(char key)
{
    const KeyedConnection* connection = Keyed(key);
    // Read without m_io, so the descriptor may already be closed or replaced by the time the
    // caller uses it.
    return connection != nullptr ? connection->m_fd.load() : -1;
}

int CSocketTcp::InitHost(const char* host, unsigned int port, unsigned int timeoutSeconds)
{
    in_addr address{};
    // A name that does not resolve leaves the stored settings as they were.
    if (ResolveIpv4(host, &address) != 0)
    {
        printf("<ERROR>\t<Socket Util>\tInit tcp host socket failed: (h=gethostbyname(%s)==NULL)\n",
               Logger::Escape(host ? host : "").c_str());
        return -1;
    }
    Store(MakeIpv4Address(address, port), timeoutSeconds);
    printf("<INFO>\t<Socket Util>\tInit tcp host socket success, m_time_out = %u, m_time_out_send_to = %u\n",
           timeoutSeconds, timeoutSeconds);
    return 0;
}

int CSocketTcp::InitIp(const char* ip, unsigned int port, unsigned int timeoutSeconds)
{
    // The text is not validated, so this always returns 0.
    Store(MakeIpv4Address(Ipv4FromText(ip), port), timeoutSeconds);
    printf("<INFO>\t<Socket Util>\tInit tcp ip socket success, m_time_out = %u, m_time_out_send_to = %u\n",
           timeoutSeconds, timeoutSeconds);
    return 0;
}

int CSocketTcp::SendAndReceive(TcpReplyCallback callback, void* user, const char* request, int length)
{
    const Settings settings = Snapshot();
    if (!settings.m_initialised)
    {
        return -1;
    }
    // A descriptor of this call alone: exchanges on one object may overlap.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        puts("<DEBUG>\t<Socket Util>\tCreate tcp socket failed!");
        return -1;
    }
    // A failed time-out is only reported; the connect and send then wait without that bound.
    if (SetTimeout(fd, SO_SNDTIMEO, settings.m_timeOut) != 0)
    {
        puts("<DEBUG>\t<Socket Util>\tSet tcp socket send timeout failed!");
    }
    // With anyError false, only a connect that outlived the send time-out is retried.
    const int connected = ConnectWithRetry(fd, settings.m_address, false, nullptr);
    if (connected != 0)
    {
        printf("<DEBUG>\t<Socket Util>\tTcp socket connect to server failed! ret=%d,errno=%d, errno means: %s\n",
               connected, errno, strerror(errno));
        errno = 0;
        close(fd);
        return connected;
    }
    int result = -1;
    if (SendAll(fd, request, length) == length)
    {
        if (SetTimeout(fd, SO_RCVTIMEO, settings.m_timeOut) != 0)
        {
            puts("<DEBUG>\t<Socket Util>\tSet tcp socket receive timeout failed!");
        }
        char received[kBufferSize] = {};
        // One read only: the callback sees what arrived within the receive time-out, at most
        // kBufferSize bytes.
        int count = ReceiveOnce(fd, received, kBufferSize, 0);
        if (count > 0)
        {
            char reply[kBufferSize] = {};
            int replyLength = 0;
            if (callback != nullptr)
            {
                // The callback may fill reply and set replyLength; left at 0, nothing is sent
                // back.
                callback(received, count, reply, replyLength, user);
            }
            if (replyLength > kBufferSize)
            {
                replyLength = kBufferSize;
            }
            if (replyLength > 0)
            {
                SendAll(fd, reply, replyLength);
            }
            // Success means a reply was received; whether the answer sent back went out is not
            // checked.
            result = 0;
        }
    }
    close(fd);
    return result;
}

int CSocketTcp::Sendto(const char* request, int length)
{
    const Settings settings = Snapshot();
    if (!settings.m_initialised)
    {
        return -1;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        return -1;
    }
    // Sendto uses its own time-out and retries a connect after any error, not only after a
    // time-out.
    SetTimeout(fd, SO_SNDTIMEO, settings.m_timeOutSendTo);
    int result = -1;
    if (ConnectWithRetry(fd, settings.m_address, true, nullptr) == 0 && SendAll(fd, request, length) == length)
    {
        result = 0;
    }
    close(fd);
    return result;
}

int CSocketTcp::UpdataSend(const char* request, int length)
{
    const Settings settings = Snapshot();
    if (!settings.m_initialised)
    {
        return -1;
    }
    // Any previous m_socket is closed first; on success the socket stays open for DownloadReceive,
    // on failure it is closed and m_socket is -1.
    Close();
    m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0)
    {
        return -1;
    }
    SetTimeout(m_socket, SO_SNDTIMEO, settings.m_timeOut);
    if (ConnectWithRetry(m_socket, settings.m_address, false, nullptr) != 0 ||
        SendAll(m_socket, request, length) != length)
    {
        Close();
        return -1;
    }
    return 0;
}

int CSocketTcp::DownloadReceive(char* destination, int size)
{
    const Settings settings = Snapshot();
    if (!settings.m_initialised || m_socket < 0 || destination == nullptr || size <= 0)
    {
        return -1;
    }
    // Capped because the bytes land first in a local buffer of kBufferSize.
    if (size > kBufferSize)
    {
        size = kBufferSize;
    }
    SetTimeout(m_socket, SO_RCVTIMEO, settings.m_timeOut);
    char received[kBufferSize];
    const int count = ReceiveOnce(m_socket, received, size, 0);
    if (count > 0)
    {
        memcpy(destination, received, static_cast<size_t>(count));
    }
    // The recv result as it stands: a count, 0 when the server closed, -1 on error or time-out.
    return count;
}

int CSocketTcp::Close()
{
    return CloseDescriptor(m_socket);
}

int CSocketTcp::InitHostNew(const char* host, unsigned int port, unsigned int timeoutSeconds, char key)
{
    printf("<DEBUG>\t<Socket Util>\tInit Host (%s), Port(%u)", Logger::Escape(host ? host : "").c_str(), port);
    in_addr address{};
    if (ResolveIpv4(host, &address) != 0)
    {
        printf("<ERROR>\t<Socket Util>\tInit Host failed: (h=gethostbyname(%s)==NULL)\n", Logger::Escape(host ? host : "").c_str());
        return -1;
    }
    return InitNew(MakeIpv4Address(address, port), timeoutSeconds, key, host, true);
}

int CSocketTcp::InitIpNew(const char* ip, unsigned int port, unsigned int timeoutSeconds, char key)
{
    return InitNew(MakeIpv4Address(Ipv4FromText(ip), port), timeoutSeconds, key, ip ? ip : "", false);
}

int CSocketTcp::InitNew(const sockaddr_in& address, unsigned int timeoutSeconds, char key, const char* name,
                        bool byHost)
{
    // Settings are stored before the key is checked, so they change even when the key is rejected
    // or the connect fails.
    Store(address, timeoutSeconds);
    KeyedConnection* connection = Keyed(key);
    if (connection == nullptr)
    {
        // A connection under no key could never be used or closed again.
        printf("<ERROR>\t<Socket Util>\tInit tcp socket failed: no socket key %d\n", key);
        return -1;
    }
    // m_io stays held through the connect, so sends and exchanges on this key wait until the new
    // connection is ready or has failed.
    std::lock_guard<std::mutex> lock(connection->m_io);
    // Reopening replaces the old connection: close it rather than leak it.
    const int old = connection->m_fd.exchange(-1);
    if (old >= 0)
    {
        close(old);
        g_keyedChanged.Signal();
    }
    {
        std::lock_guard<std::mutex> split(connection->m_splitMutex);
        // Buffered bytes of the old connection must not join the first bytes of the new one.
        connection->m_splitter.Reset();
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        if (byHost)
        {
            printf("<DEBUG>\t<Socket Util>\tInit Host Create tcp socket failed! socket_fd = %d\n", fd);
        }
        else
        {
            printf("<DEBUG>\t<Socket Util>\tInit IP(%s) Create tcp socket failed! socket_fd = %d\n", Logger::Escape(name).c_str(), fd);
        }
        return -1;
    }
    if (byHost)
    {
        printf("<DEBUG>\t<Socket Util>\tInit Host Create tcp socket success! socket_fd = %d\n", fd);
    }
    else
    {
        printf("<DEBUG>\t<Socket Util>\tIn Init Ip(%s) Create tcp socket success! socket_fd = %d\n", Logger::Escape(name).c_str(), fd);
    }
    const bool timeoutSet = SetTimeout(fd, SO_SNDTIMEO, static_cast<int>(timeoutSeconds)) == 0;
    if (byHost)
    {
        puts(timeoutSet ? "<DEBUG>\t<Socket Util>\tInit Host Set tcp socket send timeout success!"
                        : "<DEBUG>\t<Socket Util>\tInit Host Set tcp socket send timeout failed!");
    }
    else
    {
        puts(timeoutSet ? "<DEBUG>\t<Socket Util>\tInit Ip Set tcp socket send timeout success!"
                        : "<DEBUG>\t<Socket Util>\tInit Ip tcp socket send timeout failed!");
    }
    const int result = ConnectWithRetry(
        fd, address, false,
        byHost ? "<DEBUG>\t<Socket Util>\tIn Init Host OpenSocket while function errno = 150 means: %s, "
                 "connect_times = %d\n"
               : "<DEBUG>\t<Socket Util>\tIn Init IP OpenSocket while function errno = 150 means: %s, "
                 "connetc_times = %d\n");
    if (result != 0)
    {
        printf(byHost ? "<DEBUG>\t<Socket Util>\tInit Host Tcp socket connect to server failed! ret=%d,errno=%d, "
                        "errno means: %s\n"
                      : "<DEBUG>\t<Socket Util>\tIn Init IP Tcp socket connect to server failed! ret=%d,errno=%d, "
                        "errno means: %s\n",
               result, errno, strerror(errno));
        errno = 0;
        // Nothing can be sent on an unconnected socket: the key stays closed.
        close(fd);
        return result;
    }
    // Published only once connected, so SelectNew and the senders never see a descriptor that is
    // still connecting.
    connection->m_fd.store(fd);
    g_keyedChanged.Signal();
    if (byHost)
    {
        printf("<INFO>\t<Socket Util>\tInit Host tcp host socket connect success, m_time_out = %u, "
               "m_time_out_send_to = %u\n",
               timeoutSeconds, timeoutSeconds);
    }
    else
    {
        printf("<INFO>\t<Socket Util>\tInit IP(%s) Init tcp ip socket connect success socket_fd = %d, m_time_out = "
               "%u, m_time_out_send_to = %u\n",
               Logger::Escape(name).c_str(), fd, timeoutSeconds, timeoutSeconds);
    }
    return 0;
}

int CSocketTcp::SendDatasNew(char key, const char* bytes, int length)
{
    std::unique_lock<std::mutex> lock;
    const int fd = LockKey(key, lock);
    if (fd < 0)
    {
        printf("<DEBUG>\t<Socket Util>\tIn Send Datas , Get Socket Failed socket_fd = %d socket_key = %d\n", fd,
               key);
        return -1;
    }
    // The time-out is set again on each send because another Init may have changed it since the
    // connection opened.
    if (SetTimeout(fd, SO_SNDTIMEO, Snapshot().m_timeOut) != 0)
    {
        puts("<DEBUG>\t<Socket Util>\tSet tcp socket send timeout failed!");
        return -1;
    }
    errno = 0;
    // errno is cleared so the success line does not show a stale code.
    const int sent = SendAll(fd, bytes, length);
    if (sent != length)
    {
        printf("<DEBUG>\t<Socket Util>\tSocket tcp send to server Failed, socket_fd = %d, ret = %d, errno=%d, errno "
               "means: %s\n",
               fd, sent, errno, strerror(errno));
        return -1;
    }
    printf("<DEBUG>\t<Socket Util>\tSocket tcp send to server success, socket_fd = %d, ret = %d, errno=%d, errno "
           "means: %s\n",
           fd, sent, errno, strerror(errno));
    return 0;
}

// replyLimit bounds the read, but the local buffer holds kBufferSize bytes, so callers pass at
// most that; destination must take as many bytes as received reports.
int CSocketTcp::ExchangeNew(char key, const char* request, int length, char* destination, int& received,
                            int replyLimit)
{
    std::unique_lock<std::mutex> lock;
    const int fd = LockKey(key, lock);
    if (fd < 0)
    {
        printf("<DEBUG>\t<Socket Util>\tIn Send And Receive Datas , Get Socket Failed socket_fd = %d\n", fd);
        return -1;
    }
    const Settings settings = Snapshot();
    if (SetTimeout(fd, SO_SNDTIMEO, settings.m_timeOut) != 0)
    {
        puts("<DEBUG>\t<Socket Util>\tSet tcp socket send timeout failed!");
        return -1;
    }
    if (SendAll(fd, request, length) != length)
    {
        printf("<DEBUG>\t<Socket Util>\tSocket tcp send to server Failed, socket_fd = %d\n", fd);
        return -1;
    }
    if (SetTimeout(fd, SO_RCVTIMEO, settings.m_timeOut) != 0)
    {
        puts("<DEBUG>\t<Socket Util>\tSet tcp socket receive timeout failed!");
        return -1;
    }
    // The key stays locked until the reply is read, so SelectNew cannot take it.
    char reply[kBufferSize] = {};
    // received is set on failure too: 0 when the server closed, -1 on error or time-out.
    received = ReceiveOnce(fd, reply, replyLimit, 0);
    if (received > 0 && destination != nullptr)
    {
        memcpy(destination, reply, static_cast<size_t>(received));
        return 0;
    }
    printf("<DEBUG>\t<Socket Util>\trecv_data_num <= 0! Receive datas: \trecvLen: %d\n", received);
    return -1;
}

int CSocketTcp::SendAndReceiveNew(char key, const char* request, int length, char* destination, int& received)
{
    return ExchangeNew(key, request, length, destination, received, kBufferSize);
}

int CSocketTcp::BootloaderThroughSendAndReceive(char key, const char* request, int length, char* destination,
                                                int& received)
{
    // The same exchange, with the read capped at kBootloaderReplySize.
    return ExchangeNew(key, request, length, destination, received, kBootloaderReplySize);
}

int CSocketTcp::BootloaderThroughReceive(char* destination, int fd)
{
    if (fd < 0 || destination == nullptr)
    {
        puts("<DEBUG>\t<Socket Util Bootloader>\tThrough Receive tcp so  cket failed!");
        return -1;
    }
    // A keyed descriptor is read under its key's lock, like every other receive on it.
    std::unique_lock<std::mutex> lock;
    // The descriptor is matched by value; one that belongs to no key is read without any lock.
    for (KeyedConnection& connection : g_keyed)
    {
        if (connection.m_fd.load() == fd)
        {
            lock = std::unique_lock<std::mutex>(connection.m_io);
            break;
        }
    }
    // A failed time-out is only reported, and the read may then block without limit.
    if (SetTimeout(fd, SO_RCVTIMEO, Snapshot().m_timeOut) != 0)
    {
        puts("<DEBUG>\t<Socket Util Bootloader>\tSet tcp socket receive   timeout failed!");
    }
    char received[kBufferSize];
    const int count = ReceiveOnce(fd, received, kBufferSize, 0);
    if (count > 0)
    {
        memcpy(destination, received, static_cast<size_t>(count));
    }
    return count;
}

void CSocketTcp::CloseNew(char key)
{
    KeyedConnection* connection = Keyed(key);
    if (connection == nullptr)
    {
        printf("<ERROR>\t<Socket Util>\tIn CloseNew socket_fd failed socket_fd = %d\n", -1);
        return;
    }
    // Taking m_io makes the close wait for a running send or exchange on this key.
    std::lock_guard<std::mutex> lock(connection->m_io);
    const int fd = connection->m_fd.load();
    if (fd < 0)
    {
        printf("<ERROR>\t<Socket Util>\tIn CloseNew socket_fd failed socket_fd = %d\n", fd);
        return;
    }
    close(fd);
    // -1 is stored after the close; SelectNew rechecks the descriptor under the lock, so it never
    // reads from a closed one it saw earlier.
    connection->m_fd.store(-1);
    g_keyedChanged.Signal();
    {
        std::lock_guard<std::mutex> split(connection->m_splitMutex);
        connection->m_splitter.Reset();
    }
    printf("<INFO>\t<Socket Util>\tIn CloseNew socket_key = %d, socket_fd = %d, will set fd = -1\n", key, fd);
}

CWakeFd& CSocketTcp::KeyedChanged()
{
    return g_keyedChanged;
}

// Polls all open keys for about 1 ms and reads each ready one. The descriptors are snapshotted
// without locks; a ready key is read only if its lock is free and it still holds the same
// descriptor, so a caller waiting for its reply keeps its data. Returns select's result: -1 on
// error, 0 when nothing was ready, else the ready count.
int CSocketTcp::SelectNew()
{
    fd_set readable;
    FD_ZERO(&readable);
    int fds[kKeyCount];
    // With no key open, highest stays -1 and select(0, ...) only sleeps for the wait.
    int highest = -1;
    for (int i = 0; i < kKeyCount; ++i)
    {
        fds[i] = g_keyed[i].m_fd.load();
        if (fds[i] >= 0 && fds[i] < FD_SETSIZE)
        {
            FD_SET(fds[i], &readable);
            highest = fds[i] > highest ? fds[i] : highest;
        }
    }
    timeval wait{};
    wait.tv_usec = 1000;
    const int result = select(highest + 1, &readable, nullptr, nullptr, &wait);
    if (result <= 0)
    {
        return result;
    }
    // Keys are served in kSelectOrder, so when several are ready the first in that order is read
    // first.
    for (char key : kSelectOrder)
    {
        KeyedConnection& connection = *Keyed(key);
        const int fd = fds[key - 1];
        if (fd < 0 || fd >= FD_SETSIZE || !FD_ISSET(fd, &readable))
        {
            continue;
        }
        // Busy: a caller is waiting for its reply on this key (or closing it).
        std::unique_lock<std::mutex> lock(connection.m_io, std::try_to_lock);
        if (!lock.owns_lock() || connection.m_fd.load() != fd)
        {
            continue;
        }
        char received[kBufferSize];
        // MSG_DONTWAIT: the data select saw may have been taken by an exchange before this lock
        // was won, and the read must not block then.
        const int count = ReceiveOnce(fd, received, kBufferSize, MSG_DONTWAIT);
        if (count > 0)
        {
            PushDatasToQueue(received, count, key);
        }
    }
    return result;
}

// Feeds one read to the key's splitter under m_splitMutex; for each frame the splitter yields, a
// new heap copy of exactly that length goes to the asynchronous send queue with the key and is not
// freed here.
void CSocketTcp::PushDatasToQueue(const char* bytes, int count, char key)
{
    KeyedConnection* connection = Keyed(key);
    if (connection == nullptr || bytes == nullptr || count <= 0)
    {
        printf("<DEBUG>\t<Socket Util>\tSocket tcp Push Datas To Queue Failed key = %d, len = %d\n", key, count);
        return;
    }
    std::lock_guard<std::mutex> split(connection->m_splitMutex);
    connection->m_splitter.Push(reinterpret_cast<const unsigned char*>(bytes), static_cast<size_t>(count),
                                [key](const unsigned char* frame, size_t length) {
                                    char* packet = new char[length];
                                    memcpy(packet, frame, length);
                                    CAsynchronousSendQueue::GetInstance()->PushSocketDatasQueue(packet, key);
                                });
}

/*
 * Gives both LAN listeners a UDP socket, a receive thread and the switch steps they share. The
 * thread started by createThread sleeps on the wake descriptor until startThread sets the work
 * flag. It then calls receive, which reaches the listener's receive1, ReceiveAndUnpack and
 * unpackageData. destroyThread ends the loop, and the destructors join the thread before the
 * socket closes. ReceiveCommand sets the peer address, and sendTo uses it for every reply.
 */
#include "net/net_interface/udp_socket/udp_base.h"

#include "net/net_interface/tcp_socket/tcp_socket.h"
#include "net/net_interface/udp_socket/lan_source.h"
#include "start_app/restart_script.h"
#include "util/board.h"
#include "util/data_convert_util.h"
#include "util/logger.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {
constexpr size_t kMark0Offset = 0;
constexpr size_t kMark1Offset = 1;
constexpr unsigned char kMark0 = 0x49;
constexpr unsigned char kMark1 = 0x26;
constexpr unsigned char kCommandMark = 0xB5;
constexpr unsigned char kCommandKind = 0x00;
constexpr size_t kAddressBytes = 4;
constexpr size_t kPortBytes = 2;
constexpr uint32_t kRestartPauseMs = 1000;
} // namespace

CUdpBase::~CUdpBase()
{
    // The thread is ended and joined before Close, so it is no longer waiting on the descriptor
    // when that descriptor closes.
    JoinThread();
    Close();
}

void CUdpBase::JoinThread()
{
    destroyThread();
    if (m_threadCreated)
    {
        // Cleared before the join, so the base destructor's second call after a derived one joins
        // nothing.
        m_threadCreated = false;
        pthread_join(m_thread, nullptr);
    }
}

int CUdpBase::initRecv(unsigned int port)
{
    if (m_socket.InitRecv(port) != 0)
    {
        // Covers both a socket that cannot be made and a port that cannot
        // be bound: either way no command could arrive.
        KYV_LOG_ERROR("Init udp bind listen port failed!");
        return -1;
    }
    return 0;
}

int CUdpBase::createThread()
{
    // Returns the pthread error number itself, 0 on success; JoinThread joins only after a
    // success.
    const int ret = pthread_create(&m_thread, nullptr, threadRun, this);
    if (ret != 0)
    {
        KYV_LOG_ERROR("Create thread init failed, ret =%d ", ret);
    }
    else
    {
        m_threadCreated = true;
        KYV_LOG_INFO("Create thread init success, ret =%d", ret);
    }
    return ret;
}

void* CUdpBase::threadRun(void* object)
{
    CUdpBase* self = static_cast<CUdpBase*>(object);
    // Named by port, so top, perf and /proc tell the listeners apart.
    const std::string name = "LanUdp" + std::to_string(self->LocalPort());
    pthread_setname_np(pthread_self(), name.c_str());
    while (self->m_endFlag != 1)
    {
        if (self->m_socket.Descriptor() < 0)
        {
            // Nothing can ever arrive: end instead of spinning.
            KYV_LOG_ERROR("udp listener has no socket, receive thread ends");
            break;
        }
        if (self->m_workFlag != 0)
        {
            self->receive();
        }
        else
        {
            // With the work flag at 0 the thread waits here; each SetFlag call wakes it to recheck
            // both flags.
            self->m_wake.Wait(nullptr, 0, -1);
        }
    }
    return nullptr;
}

int CUdpBase::ReceiveCommand(char* buffer, size_t size, const char* name)
{
    if (m_socket.Descriptor() < 0)
    {
        return -1;
    }
    // A wake-descriptor signal or a failed wait returns 0, so the loop rechecks its flags.
    if (m_socket.WaitReadable(m_wake) <= 0)
    {
        return 0;
    }
    KYV_LOG_DEBUG("-------------------->%s", name);
    memset(buffer, 0, size);
    sockaddr_in sender{};
    const int count = m_socket.ReceiveFrom(buffer, static_cast<int>(size), sender);
    if (count < 0)
    {
        return 0;
    }
    if (!CLanSource::IsAccepted(sender.sin_addr))
    {
        KYV_LOG_WARN("%s command from %s dropped: not a LAN source", name, CLanSource::Text(sender.sin_addr).c_str());
        return 0;
    }
    // A zero-length datagram from the LAN still becomes the peer but returns 0, so
    // ReceiveAndUnpack skips it.
    m_peer = sender;
    return count;
}

int CUdpBase::ReceiveAndUnpack(size_t commandSize, const char* name)
{
    std::vector<char> buffer(commandSize);
    const int count = ReceiveCommand(buffer.data(), buffer.size(), name);
    if (count > 0)
    {
        unpackageData(buffer.data(), count);
    }
    return count;
}

int CUdpBase::sendTo(const unsigned char* bytes, int length)
{
    const int sent = m_socket.SendtoAddress(reinterpret_cast<const char*>(bytes), length, m_peer);
    if (sent >= 0)
    {
        // Only datagrams that were sent are printed, in hex, on stdout.
        PrintSent(bytes, length);
    }
    return sent;
}

void CUdpBase::PrintSent(const unsigned char* bytes, int length)
{
    printf("<DEBUG>\t<Socket Util>\tSocket udp send to server package: ");
    for (int i = 0; i < length; ++i)
    {
        printf("%02x", bytes[i]);
    }
    printf("\n");
    fflush(stdout);
}

int CUdpBase::unpackageData(char*, int)
{
    return 0;
}

int CUdpBase::RunSwitch(const SSwitch& form, const std::string& address, unsigned int port,
                        const std::function<void(unsigned char)>& reply)
{
    // The tested server is stored before the success reply, and the restart comes last, 1000 ms
    // after that reply.
    if (RunReachabilityTest(address, port, form.timeoutSeconds) == 0)
    {
        KYV_LOG_INFO("-----%s reboot", form.name);
        form.store(address, port);
        reply(1);
        CBoard::SleepMs(kRestartPauseMs);
        RunRestartScript();
    }
    else
    {
        KYV_LOG_INFO("-----%s net test fail", form.name);
        reply(0);
    }
    // 0 whatever the outcome; the result reaches the sender only through the reply.
    return 0;
}

int RunReachabilityTest(const std::string& address, unsigned int port, unsigned int timeoutSeconds)
{
    CTcpSocket* tcp = CTcpSocket::GetInstance();
    const int result = tcp->InitIp(address.c_str(), port, timeoutSeconds);
    // Called after every test, whatever its result.
    tcp->CloseNew();
    return result;
}

int ParseLanSwitch(const unsigned char* data, size_t size, size_t markOffset, size_t addressOffset,
                   SLanSwitchCommand& out)
{
    // Both mark pairs must be in range before any byte is read: for markOffset 8, fewer than 10
    // bytes return -1.
    if (data == nullptr || size < markOffset + 2)
    {
        return -1;
    }
    if (data[kMark0Offset] != kMark0 || data[kMark1Offset] != kMark1 || data[markOffset] != kCommandMark ||
        data[markOffset + 1] != kCommandKind)
    {
        return -1;
    }
    // For the server command, 10 to 17 bytes return kLanSwitchTruncated, and 18 or more are
    // parsed.
    if (size < addressOffset + kAddressBytes + kPortBytes)
    {
        return kLanSwitchTruncated;
    }
    const unsigned char* ip = data + addressOffset;
    char text[16] = {};
    snprintf(text, sizeof(text), "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
    out.address = text;
    uint32_t port = 0;
    CDataConvertUtil::Bytes2ToUint32(&port, ip + kAddressBytes);
    out.port = port;
    return 0;
}

// Several threads on one keyed connection at once, as the configurator uses
// it: heartbeat senders, the receive thread's poll, a key request waiting for
// its reply, and a close from yet another thread.
#include "util/socket_tcp.h"

#include "data_container/asynchronous_send_queue.h"
#include "loopback_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using kyvtest::FramedPacket;
using kyvtest::LoopbackServer;

TEST(KeyedSocketThreads, SendersPollAndRequestShareOneConnection)
{
    CAsynchronousSendQueue* queue = CAsynchronousSendQueue::GetInstance();
    queue->Clear();
    const std::string pushed = FramedPacket(0, "server push");
    const std::string reply = FramedPacket(1, std::string(16, 'k'));
    LoopbackServer server([&](int fd) {
        // Requests are 4 bytes each: "KEY?" gets the reply, "PUSH" a pushed
        // frame, a heartbeat nothing.
        std::string pending;
        for (;;)
        {
            while (pending.size() < 4)
            {
                const std::string more = LoopbackServer::Read(fd, 1);
                if (more.empty())
                {
                    return;
                }
                pending += more;
            }
            const std::string request = pending.substr(0, 4);
            pending.erase(0, 4);
            if (request == "KEY?")
            {
                LoopbackServer::Send(fd, reply);
            }
            else if (request == "PUSH")
            {
                LoopbackServer::Send(fd, pushed);
            }
        }
    });
    CSocketTcp tcp;
    ASSERT_EQ(0, tcp.InitIpNew("127.0.0.1", static_cast<unsigned>(server.Port()), 2, CSocketTcp::kInnerKey));

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int s = 0; s < 2; ++s)
    {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
            {
                // Whole 4-byte messages: sends on one key never interleave.
                EXPECT_EQ(0, tcp.SendDatasNew(CSocketTcp::kInnerKey, "HB!!", 4));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    std::thread receiver([&] {
        while (!stop.load())
        {
            tcp.SelectNew();
        }
    });
    int replies = 0;
    for (int i = 0; i < 10; ++i)
    {
        char destination[CSocketTcp::kBufferSize];
        int received = 0;
        if (tcp.SendAndReceiveNew(CSocketTcp::kInnerKey, "KEY?", 4, destination, received) == 0 &&
            std::string(destination, static_cast<size_t>(received)).find(reply) != std::string::npos)
        {
            ++replies;
        }
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(10, replies);
    EXPECT_EQ(0u, queue->Size(AsyncQueue::SocketDatas));

    // Frames the server pushes reach the queue whole while senders go on.
    threads.clear();
    constexpr int kPushes = 40;
    for (int s = 0; s < 2; ++s)
    {
        threads.emplace_back([&] {
            for (int i = 0; i < kPushes / 2; ++i)
            {
                EXPECT_EQ(0, tcp.SendDatasNew(CSocketTcp::kInnerKey, "PUSH", 4));
            }
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (queue->Size(AsyncQueue::SocketDatas) < kPushes && std::chrono::steady_clock::now() < deadline)
    {
        queue->WaitForEntry(AsyncQueue::SocketDatas, 10);
    }
    // Closed from this thread while the receive thread still polls.
    tcp.CloseNew(CSocketTcp::kInnerKey);
    stop = true;
    receiver.join();
    EXPECT_EQ(-1, tcp.SendDatasNew(CSocketTcp::kInnerKey, "HB!!", 4));
    int frames = 0;
    char* packet = nullptr;
    char key = 0;
    int length;
    while ((length = queue->GetSocketDatasQueue(packet, &key)) > 0)
    {
        EXPECT_EQ(pushed, std::string(packet, static_cast<size_t>(length)));
        EXPECT_EQ(CSocketTcp::kInnerKey, key);
        delete[] packet;
        ++frames;
    }
    EXPECT_EQ(kPushes, frames);
}

/*
 * Serves scripted HTTP answers on a kernel-chosen loopback port from one background thread, one
 * connection at a time. A test calls SetAnswer before its client connects and reads Requests
 * afterwards. Both go through m_lock, because Serve records each request and copies the current
 * answer under that same lock. The destructor sets m_stop, joins the thread, and only then closes
 * the listener.
 */
#ifndef KYV_TESTS_NET_HTTP_TEST_SERVER_H
#define KYV_TESTS_NET_HTTP_TEST_SERVER_H

// A small HTTP file server on a free loopback port for the downloader's
// tests: each connection reads the request, then sends the scripted answer
// piece by piece (with pauses between pieces) and closes or holds the line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kyvtest {

struct HttpAnswer
{
    std::vector<std::string> pieces;   // sent in order, each in its own write
    int pauseMs = 0;                   // between pieces
    bool holdOpen = false;             // keep the connection after the last piece
};

class HttpTestServer
{
public:
    HttpTestServer()
    {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // sin_port stays zero from the value-initialised address, so the kernel picks a free port,
        // which getsockname reads back.
        bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t size = sizeof(address);
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        listen(m_listen, 4);
        m_thread = std::thread([this] { Serve(); });
    }

    ~HttpTestServer()
    {
        m_stop = true;
        m_thread.join();
        // Closed only after the join, so Serve never polls a closed descriptor.
        close(m_listen);
    }

    int Port() const { return m_port; }

    void SetAnswer(const HttpAnswer& answer)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_answer = answer;
    }

    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_requests;
    }

    // Builds only the head. Header(200, 5) gives "HTTP/1.1 200 X\r\nServer:
    // test\r\nContent-Length: 5\r\n\r\n", and the body must follow in a piece.
    static std::string Header(int status, size_t length)
    {
        return "HTTP/1.1 " + std::to_string(status) + " X\r\nServer: test\r\nContent-Length: " +
               std::to_string(length) + "\r\n\r\n";
    }

private:
    bool Readable(int fd, int ms)
    {
        pollfd entry{fd, POLLIN, 0};
        // True for any reported event within ms, hang-up included; a time-out or a poll error
        // gives false.
        return poll(&entry, 1, ms) > 0;
    }

    void Serve()
    {
        while (!m_stop)
        {
            // The 20 ms step lets the loop see m_stop without a connection arriving.
            if (!Readable(m_listen, 20))
            {
                continue;
            }
            const int fd = accept(m_listen, nullptr, nullptr);
            if (fd < 0)
            {
                continue;
            }
            std::string request;
            char buffer[1024];
            // Reads until the blank line that ends the headers, or until 2 s pass without data. A
            // request without the blank line is still recorded.
            while (request.find("\r\n\r\n") == std::string::npos && Readable(fd, 2000))
            {
                const ssize_t count = recv(fd, buffer, sizeof(buffer), 0);
                if (count <= 0)
                {
                    break;
                }
                request.append(buffer, static_cast<size_t>(count));
            }
            HttpAnswer answer;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_requests.push_back(request);
                answer = m_answer;
            }
            // m_stop is checked between pieces, so the destructor need not sit through every
            // pause.
            for (size_t i = 0; i < answer.pieces.size() && !m_stop; ++i)
            {
                if (i > 0 && answer.pauseMs > 0)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(answer.pauseMs));
                }
                // MSG_NOSIGNAL makes a write to a closed client an ignored error rather than a
                // SIGPIPE ending the test process.
                send(fd, answer.pieces[i].data(), answer.pieces[i].size(), MSG_NOSIGNAL);
            }
            // Held lines stay open until the client leaves or the server ends.
            while (answer.holdOpen && !m_stop)
            {
                // A zero or negative recv means the client closed or failed.
                if (Readable(fd, 20) && recv(fd, buffer, sizeof(buffer), 0) <= 0)
                {
                    break;
                }
            }
            close(fd);
        }
    }

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    HttpAnswer m_answer;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

} // namespace kyvtest

#endif

// A scripted OpenAI-compatible service on 127.0.0.1 for the model client tests.
// Each request takes the next scripted reply; a reply is a status and a list of
// steps (a TCP write, a pause, a reset, a hold until the client goes away). The
// fixture journals every request.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace axtest {

// One thread accepts connections and a detached thread serves each, so a test can block in a
// client call while the reply goes out. `mu_` guards the reply queue, the journal and the two
// counters. `on_write` and `pace_us` are read without it, so set them while no request is being
// served.
class FakeLlm {
public:
    struct Step {
        enum Kind { Write, Pause, Reset, Hold } kind = Write;
        std::string data;
        int ms = 0;
    };
    struct Reply {
        int status = 200;
        std::vector<Step> steps;
        std::string content_type = "text/event-stream";
    };
    struct Seen {
        std::string method, path, head, body;
    };

    static Step write(std::string d) { return {Step::Write, std::move(d), 0}; }
    static Step pause(int ms) { return {Step::Pause, {}, ms}; }
    static Step reset() { return {Step::Reset, {}, 0}; }
    static Step hold() { return {Step::Hold, {}, 0}; }
    // One "data: <json>\n\n" event per payload, then "data: [DONE]".
    static Reply events(const std::vector<std::string>& payloads, bool done = true) {
        Reply r;
        for (const auto& p : payloads) r.steps.push_back(write("data: " + p + "\n\n"));
        if (done) r.steps.push_back(write("data: [DONE]\n\n"));
        return r;
    }
    static Reply body(int status, std::string text, std::string type = "application/json") {
        return Reply{status, {write(std::move(text))}, std::move(type)};
    }

    FakeLlm() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The zeroed port asks the kernel for a free one; `getsockname` below reads back which it
        // chose, so test runs side by side do not collide.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 64);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last, when all members are built: `acceptor_` is declared before `mu_` and
        // `cv_`, which the new thread uses.
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~FakeLlm() {
        {
            std::lock_guard lock(mu_);
            // Set under the lock although it is atomic: a pausing thread tests it under the same
            // lock, so the notify cannot fall between its test and its sleep.
            stopping_ = true;
        }
        cv_.notify_all();
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        // After the join nothing can raise `active_` again, so the wait for zero below is final.
        // The detached threads use this object, so it must outlive them.
        acceptor_.join();
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return active_ == 0; });
    }

    // Sees (and may change) each write's bytes just before they are sent.
    std::function<void(std::string&)> on_write;
    int pace_us = 100;  // pause after each such write

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
    void push(Reply r) {
        std::lock_guard lock(mu_);
        replies_.push_back(std::move(r));
    }
    std::vector<Seen> seen() const {
        std::lock_guard lock(mu_);
        return seen_;
    }
    // True once a held connection saw its client close, within `ms`.
    bool wait_client_closed(int ms) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return client_closed_ > 0; });
    }

private:
    void accept_loop() {
        while (!stopping_) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (stopping_) return;
                continue;
            }
            {
                std::lock_guard lock(mu_);
                // Counted before the thread starts; otherwise the destructor could find zero while
                // a connection is about to use the object.
                ++active_;
            }
            std::thread([this, c] {
                serve(c);
                std::lock_guard lock(mu_);
                --active_;
                cv_.notify_all();
            }).detach();
        }
    }

    static bool send_all(int c, const std::string& d) {
        size_t off = 0;
        while (off < d.size()) {
            // `send` may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to
            // a closed connection into an error return; SIGPIPE would end the test process.
            ssize_t n = ::send(c, d.data() + off, d.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += static_cast<size_t>(n);
        }
        return true;
    }

    void serve(int c) {
        // Without TCP_NODELAY the kernel could hold back and merge small writes, while tests split
        // lines and characters across them.
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string in;
        char buf[65536];
        size_t head_end;
        while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) {
                ::close(c);
                return;
            }
            in.append(buf, static_cast<size_t>(n));
        }
        Seen s;
        s.head = in.substr(0, head_end);
        size_t sp = s.head.find(' ');
        s.method = s.head.substr(0, sp);
        // For "POST /v1/x HTTP/1.1" the spaces are at 4 and 10, so this takes 10 - 4 - 1 = 5
        // characters from 5: "/v1/x".
        s.path = s.head.substr(sp + 1, s.head.find(' ', sp + 1) - sp - 1);
        size_t length = 0;
        std::string lower = s.head;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // Searched in the lowered copy because header names ignore case; 15 is the length of
        // "content-length:". Without the header the length stays 0 and the body is what came along
        // with the head.
        if (size_t cl = lower.find("content-length:"); cl != std::string::npos) length = std::stoul(lower.substr(cl + 15));
        s.body = in.substr(head_end + 4);
        while (s.body.size() < length) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            s.body.append(buf, static_cast<size_t>(n));
        }
        Reply reply;
        {
            std::lock_guard lock(mu_);
            // Journaled before the reply is sent, so a client that has its answer finds its
            // request in `seen()`. One lock covers both queues, so entries and replies pair up in
            // order.
            seen_.push_back(s);
            if (replies_.empty()) {
                reply = body(500, "no scripted reply");
            } else {
                reply = std::move(replies_.front());
                replies_.pop_front();
            }
        }
        // No length is announced, so the client learns where the body ends from the connection
        // closing.
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\nContent-Type: " +
                           reply.content_type + "\r\nConnection: close\r\n\r\n";
        send_all(c, head);
        for (const auto& step : reply.steps) {
            switch (step.kind) {
                case Step::Write: {
                    std::string data = step.data;
                    if (on_write) {
                        on_write(data);
                        send_all(c, data);
                        std::this_thread::sleep_for(std::chrono::microseconds(pace_us));
                        break;
                    }
                    send_all(c, data);
                    // Gives the client time to read this write by itself and, before a Reset, to
                    // take in bytes that the reset could discard.
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    break;
                }
                case Step::Pause: {
                    // Ends early when the fixture is torn down.
                    std::unique_lock lock(mu_);
                    cv_.wait_for(lock, std::chrono::milliseconds(step.ms), [&] { return stopping_.load(); });
                    break;
                }
                case Step::Reset: {
                    // A zero linger time makes `close` send a reset in place of an orderly end, so
                    // the client sees an error. Later steps are not run.
                    linger l{1, 0};
                    ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                    ::close(c);
                    return;
                }
                case Step::Hold: {
                    // Wait (bounded) until the client closes its end.
                    timeval tv{10, 0};
                    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                    ssize_t n = ::recv(c, buf, sizeof buf, 0);
                    // An orderly close or a reset counts; a timeout or more data from the client
                    // does not.
                    if (n == 0 || (n < 0 && errno == ECONNRESET)) {
                        std::lock_guard lock(mu_);
                        ++client_closed_;
                        cv_.notify_all();
                    }
                    break;
                }
            }
        }
        ::shutdown(c, SHUT_WR);
        ::close(c);
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Reply> replies_;
    std::vector<Seen> seen_;
    int active_ = 0;
    int client_closed_ = 0;
};

}  // namespace axtest

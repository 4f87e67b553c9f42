/*
 * Accepts clients one after another on a background thread and keeps what each of them sent. The
 * constructor opens the listener before starting the thread; serve hands each socket to record,
 * then closes it and stores the result under the mutex that connections also takes. Destruction
 * sets stopping_, joins the thread and only then closes the listener it was polling.
 */
#include "ConnectProxyRecorder.h"
#include "LoopbackListener.h"
#include "ProxyHead.h"

#include <unistd.h>

namespace tessarine::fakes {

namespace {

// A TLS record is a 5-byte header with its length in bytes 3 and 4.
bool wholeRecord(const std::string& bytes) {
    if (bytes.size() < 5) return false;
    // The casts keep bytes above 127 from turning negative. Length bytes 0x02 0x00 give 512, so
    // 517 bytes must have arrived.
    const std::size_t length = (static_cast<unsigned char>(bytes[3]) << 8) | static_cast<unsigned char>(bytes[4]);
    return bytes.size() >= 5 + length;
}

}  // namespace

ConnectProxyRecorder::ConnectProxyRecorder() {
    listener_ = listenOnLoopback(0, port_, "the proxy recorder");
    acceptor_ = std::thread([this] { serve(); });
}

ConnectProxyRecorder::~ConnectProxyRecorder() {
    stopping_ = true;
    acceptor_.join();
    ::close(listener_);
}

std::string ConnectProxyRecorder::address() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<ProxiedConnection> ConnectProxyRecorder::connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

void ConnectProxyRecorder::serve() {
    while (!stopping_) {
        const int connection = acceptWithin(listener_, 50);
        if (connection < 0) continue;
        ProxiedConnection seen = record(connection);
        ::close(connection);
        // Locked only for the append, so connections never waits on a slow client.
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.push_back(std::move(seen));
    }
}

ProxiedConnection ConnectProxyRecorder::record(int connection) {
    ProxiedConnection seen;
    if (!readRequestHead(connection, stopping_, seen.head, seen.tunnel)) return seen;
    // A plain request is kept by its head and closed unanswered.
    if (!seen.head.starts_with("CONNECT ")) return seen;
    if (!sendAll(connection, kConnectionEstablished)) return seen;
    readUntil(connection, stopping_, seen.tunnel, wholeRecord);
    return seen;
}

}  // namespace tessarine::fakes

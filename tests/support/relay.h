// The line between two programs that the tests and benchmarks put in the
// middle: one thread per direction carries bytes between the sender's
// descriptor and the receiver's, spoils what the sender sends with seeded
// faults (Noise), can pace each direction to a line's rate, and can hang up
// after a number of the sender's bytes. Both directions are kept as sent.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/line.h"

namespace support {

struct Relay {
    int senderFd = -1, receiverFd = -1;
    int64_t hangUpAfter = -1;   // sender's bytes after which both lines drop
    Noise noise;                // faults on the way from the sender
    double bytesPerSecond = 0;  // each direction's pace; 0: as fast as the descriptors go
    size_t readSize = 4096;     // the largest read; small reads keep the pace fine
    bool keep = true;           // keep what each side sent (off for large benchmark files)

    Relay() = default;
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;
    ~Relay() { Finish(); }

    // Starts the two threads; the descriptors belong to the relay from now on.
    void Start();
    // Drops both lines at once: each descriptor becomes /dev/null, so the far
    // ends see the hang-up while the threads read end of file. Also when
    // either side goes away.
    void HangUp();
    // Stops the threads and closes both descriptors.
    void Finish();
    bool HungUp() const { return hungUp; }
    // The sender's bytes carried (counted before any fault).
    int64_t SentCount() const { return sentCount; }
    // What each side sent, as sent (with keep).
    std::string Sent();
    std::string Received();

   private:
    void Pump(int from, int to, bool fromTheSender);

    std::atomic<bool> stop{false}, hungUp{false};
    std::atomic<int64_t> sentCount{0};
    std::mutex mu;
    std::string fromSender, fromReceiver;
    std::thread up, down;
};

}  // namespace support

#ifndef TESTS_PAYMENTLINKPROXY_H
#define TESTS_PAYMENTLINKPROXY_H

#include <atomic>
#include <thread>
#include <vector>

// A TCP relay on 127.0.0.1 in front of the test database, so that a test can
// take the database away from the code under test (every relayed connection
// is cut and new ones are refused) and bring it back on the same port.
// Owner's thread for every call; one relay thread does the work.
class PaymentLinkProxy {
public:
    // Listens on a free port of 127.0.0.1 and relays to 127.0.0.1:targetPort.
    explicit PaymentLinkProxy(int targetPort);
    ~PaymentLinkProxy();
    PaymentLinkProxy(const PaymentLinkProxy&) = delete;
    PaymentLinkProxy& operator=(const PaymentLinkProxy&) = delete;

    int port() const { return mPort; }
    // Cuts every relayed connection and stops listening.
    void cut();
    // Listens again on the same port.
    bool restore();

private:
    bool listenOn(int port);
    void relay();

    int mTargetPort;
    int mPort = 0;
    int mListenFd = -1;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

#endif

#ifndef TESTS_SUPPORT_TESTPORTS_H
#define TESTS_SUPPORT_TESTPORTS_H

#include <cstdint>

// Ports for the services a test or benchmark starts (its own listeners and the
// programs under test). Any thread; takes a process-wide mutex.
//
// A port handed out is below the kernel's range of client ports (read from
// /proc/sys/net/ipv4/ip_local_port_range; above it where that range starts
// too low), so no outgoing connection on the machine can take it before the
// service binds it. It stays reserved for this process until the process
// ends, through an advisory lock on a file per port under
// /tmp/corvex-test-ports-<uid>/, so no other test or benchmark process running
// at the same time (from any checkout) is handed it. A port some other program
// already listens on is skipped. Successive calls in one process never return
// the same port.

// A reserved port on 127.0.0.1 and 0.0.0.0 for a service to listen on; 0, with
// the reason on standard error, when none is left.
uint16_t pickFreePort();
// Kept for its callers: every port pickFreePort() returns differs from those
// it returned before, so this never returns `taken`.
uint16_t pickFreePortOtherThan(uint16_t taken);

#endif

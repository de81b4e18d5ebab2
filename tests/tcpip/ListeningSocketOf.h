#pragma once
// A copy of the socket that a process (this one included) listens with on a
// port, taken with pidfd_getfd: the copy shares the kernel socket, so
// shutdown(SHUT_RD) on it makes the owner's next accept() fail with EINVAL,
// a real failure that accept never recovers from. -1 when the kernel cannot
// hand the descriptor over (the caller then skips).

#include <QDir>
#include <QString>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

inline int duplicateListeningSocket(pid_t pid, int port) {
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_getfd)
    const int process = int(::syscall(SYS_pidfd_open, pid, 0));
    if (process < 0) return -1;
    const QStringList fds = QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::System);
    int found = -1;
    for (const QString& name : fds) {
        const int copy = int(::syscall(SYS_pidfd_getfd, process, name.toInt(), 0));
        if (copy < 0) continue;
        int listening = 0;
        socklen_t length = sizeof listening;
        sockaddr_in address{};
        socklen_t addressLength = sizeof address;
        if (::getsockopt(copy, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening &&
            ::getsockname(copy, reinterpret_cast<sockaddr*>(&address), &addressLength) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port) {
            found = copy;
            break;
        }
        ::close(copy);
    }
    ::close(process);
    return found;
#else
    (void)pid;
    (void)port;
    return -1;
#endif
}

#include "SocketStreamSource.h"

TableStreamSource::Result SocketStreamSource::readExact(char* dst, int n) {
    lastResult = SocketIo::receiveExact(fd, dst, n, timeoutMs, &stop, &lastError);
    switch (lastResult) {
    case SocketIo::Done: return Done;
    case SocketIo::Stopped: return Stopped;
    default: break;
    }
    // A stop may shut the socket down under the read: that is no reception error.
    return stop() ? Stopped : Failed;
}

QString SocketStreamSource::receptionError() const {
    return QStringLiteral("Socket Error %1 at Reception").arg(lastError);
}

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
    // A close by the peer leaves no error number: the reason says what happened.
    QString reason;
    switch (lastResult) {
    case SocketIo::Closed: reason = QStringLiteral("the peer closed the connection"); break;
    case SocketIo::TimedOut: reason = QStringLiteral("no data within %1 ms").arg(timeoutMs); break;
    default: reason = SocketIo::errorText(lastError); break;
    }
    return QStringLiteral("Socket Error %1 at Reception: %2").arg(lastError).arg(reason);
}

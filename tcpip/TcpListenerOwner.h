#pragma once
// What a TcpListenerThread asks of the action that owns it. Every call runs
// on the listener thread, one at a time, in the order of the connections,
// except the supervisor's notice at start, which comes on the thread that
// calls startListening.

#include <QString>

class TcpListenerOwner {
public:
    // Host log levels used by the listener.
    static constexpr int levelError = 1;
    static constexpr int levelWarning = 2;
    static constexpr int levelInformation = 4;

    virtual ~TcpListenerOwner() = default;

    // The owner now owns the socket: it holds it, hands it on or closes it.
    // The next connection is accepted only after this returns.
    virtual void onAccept(int socket) = 0;
    // After a valid supervisor stop request has been answered; the accept
    // loop ends right after the call.
    virtual void onStopGently() {}
    virtual void onStopAbruptly() {}
    // The accept loop ended on a failure it cannot retry; the text is also
    // in the listener's errorText.
    virtual void onAcceptLoopFailed(const QString& text) {}
    // A line for the host log. Never carries the supervisor password.
    virtual void onListenerMessage(int level, const QString& text) {}
};

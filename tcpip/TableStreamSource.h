#pragma once
// Where a table-stream reader gets its bytes: a connection in the receiver,
// memory in tests. The source owns every wait and its stop rules.

#include <QString>

class TableStreamSource {
public:
    enum Result { Done, Stopped, Failed };

    virtual ~TableStreamSource() = default;
    // Fills dst with exactly n bytes (n >= 1). Stopped: the run stopped or a
    // stop was requested while waiting (no message); Failed: a receive failed
    // or the peer closed before the bytes were complete.
    virtual Result readExact(char* dst, int n) = 0;
    // The message of a failed reception, "Socket Error %1 at Reception" with
    // the system's last socket error number, then its reason.
    virtual QString receptionError() const = 0;
};

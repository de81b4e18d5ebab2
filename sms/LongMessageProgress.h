#pragma once
#include <QString>

namespace smpp {

// How far a message sent in parts got, kept by the caller across
// connections: after a lost link the next attempt sends only the parts not
// yet accepted, under the same reference number and part numbers, so the
// handset gets each part once.
struct LongMessageProgress {
    int reference = -1;     // the reference the parts carry; -1 until the first part goes out
    int totalParts = 0;
    int acceptedParts = 0;  // parts 1 to acceptedParts were accepted
    QString lastMessageId;  // the message id of the last part accepted

    void clear() { *this = LongMessageProgress(); }
};

}  // namespace smpp

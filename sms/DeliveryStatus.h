#pragma once
#include <QString>

namespace smpp {

// What query_sm_resp tells of a message sent earlier.
struct DeliveryStatus {
    QString finalDate;     // YYMMDDhhmmss, at most 12 characters; empty while not final
    int messageState = 0;  // SMPP message_state 1..8, or what the SMSC sends
    int errorCode = 0;     // SMPP error_code 0..255
};

}  // namespace smpp

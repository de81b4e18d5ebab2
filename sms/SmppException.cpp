#include "SmppException.h"

namespace smpp {

namespace {

// The text is UTF-8 because the entry for 0x42 holds curly quotes. The pointers refer to string
// literals, which live as long as the program.
struct StatusEntry {
    int code;
    const char* text;  // UTF-8
    SmppErrorCategory category;
};

// Codes without an entry read "Unknown" and are fatal.
const StatusEntry kStatus[] = {
    {0x00, "No Error", CategoryNone},
    {0x01, "Message Length is invalid", CategoryFatal},
    {0x02, "Command Length is invalid", CategoryFatal},
    {0x03, "Invalid Command ID", CategoryFatal},
    {0x04, "Incorrect BIND Status for given command", CategoryFatal},
    {0x05, "ESME Already in Bound State", CategoryFatal},
    {0x06, "Invalid Priority Flag", CategoryRejected},
    {0x07, "Invalid Registered Delivery Flag", CategoryFatal},
    {0x08, "System Error", CategoryFatal},
    {0x0A, "Invalid Source Address", CategoryRejected},
    {0x0B, "Invalid Dest Addr", CategoryRejected},
    // An unknown or malformed message id concerns one message, not the session.
    {0x0C, "Message ID is invalid", CategoryRejected},
    {0x0D, "Bind Failed", CategoryFatal},
    {0x0E, "Invalid Password", CategoryFatal},
    {0x0F, "Invalid System ID", CategoryFatal},
    {0x11, "Cancel SM Failed", CategoryRejected},
    {0x13, "Replace SM Failed", CategoryRejected},
    {0x14, "Message Queue Full", CategoryThrottled},
    {0x15, "Invalid Service Type", CategoryFatal},
    {0x33, "Invalid number of destinations", CategoryRejected},
    {0x34, "Invalid Distribution List name", CategoryRejected},
    {0x40, "Destination flag (submit_multi)", CategoryRejected},
    {0x42, "Invalid \xE2\x80\x98submit with replace\xE2\x80\x99 request (i.e. submit_sm with replace_if_present_flag set)",
     CategoryRejected},
    {0x43, "Invalid esm_SUBMIT field data", CategoryRejected},
    {0x44, "Cannot Submit to Distribution List", CategoryRejected},
    {0x45, "submit_sm or submit_multi failed", CategoryRejected},
    {0x48, "Invalid Source address TON", CategoryFatal},
    {0x49, "Invalid Source address NPI", CategoryFatal},
    {0x50, "Invalid Destination address TON", CategoryFatal},
    {0x51, "Invalid Destination address NPI", CategoryFatal},
    {0x53, "Invalid system_type field", CategoryFatal},
    {0x54, "Invalid replace_if_present flag", CategoryRejected},
    {0x55, "Invalid number of messages", CategoryRejected},
    {0x58, "Throttling error (ESME has exceeded allowed message limits)", CategoryThrottled},
    {0x61, "Invalid Scheduled Delivery Time", CategoryRejected},
    {0x62, "Invalid message (Expiry time)", CategoryRejected},
    {0x63, "Predefined Message Invalid or Not Found", CategoryRejected},
    {0x64, "ESME Receiver Temporary App Error Code", CategoryThrottled},
    {0x65, "ESME Receiver Permanent App Error Code", CategoryFatal},
    {0x66, "ESME Receiver Reject Message Error Code", CategoryRejected},
    {0x67, "query_sm request failed", CategoryRejected},
    {0xC0, "Error in the optional part of the PDU Body.", CategoryRejected},
    {0xC1, "Optional Parameter not allowed", CategoryRejected},
    {0xC2, "Invalid Parameter Length.", CategoryRejected},
    {0xC3, "Expected Optional Parameter missing", CategoryRejected},
    {0xC4, "Invalid Optional Parameter Value", CategoryRejected},
    {0xFE, "Delivery Failure (data_sm_resp)", CategoryRejected},
    {0xFF, "Unknown Error", CategoryRejected},
    {ClientWrongState, "Client in wrong state", CategoryFatal},
    {HostNotResolved, "Could not resolve host name", CategoryFatal},
    {ConnectFailed, "Could not connect to SMPP server", CategoryConnection},
    {SequenceExhausted, "Ran out of sequence numbers", CategoryFatal},
    {SocketWriteError, "TCP/IP socket Write Error:", CategoryConnection},
    {SocketReadError, "TCP/IP socket Read Error:", CategoryConnection},
    {SocketClosed, "Socket is closed", CategoryConnection},
    {RunStopped, "The run was stopped", CategoryConnection},
    {SessionEnded, "The SMSC ended the session (unbind)", CategoryConnection},
};

// A linear search for the exact code. Null means there is no entry, and both callers supply their
// own default for it.
const StatusEntry* findStatus(int code) {
    for (const StatusEntry& e : kStatus)
        if (e.code == code) return &e;
    return nullptr;
}

}  // namespace

// text() runs while the object is still being built and reads code_, detail_ and refused_. Members
// are initialized in the order of their declaration, so what_ has to stay declared after those
// three.
SmppException::SmppException(int code, const QString& detail)
    : code_(code), detail_(detail), what_(text().toUtf8()) {}

SmppException SmppException::refusal(int code, const QString& why) {
    SmppException e(code, why);
    e.refused_ = true;
    // The constructor ran with refused_ still false and filled what_ with the table's text, so it
    // is replaced here. Without this, what() and text() would disagree for a refusal.
    e.what_ = why.toUtf8();
    return e;
}

QString SmppException::text() const {
    // Tested first, so that a refusal shows its reason whatever its code: an address that is too
    // long reports that, not "Invalid Source Address".
    if (refused_) return detail_;
    // The two table texts end in a colon and the detail follows without a space. For other codes
    // the detail stays out of the text and is reached through detail().
    if (code_ == SocketWriteError || code_ == SocketReadError) return statusText(code_) + detail_;
    return statusText(code_);
}

QString statusText(int code) {
    const StatusEntry* e = findStatus(code);
    return e ? QString::fromUtf8(e->text) : QStringLiteral("Unknown");
}

SmppErrorCategory errorCategory(int code) {
    const StatusEntry* e = findStatus(code);
    // An unlisted code stops the run rather than being retried: 0x09 has no entry and is fatal,
    // and so is the 0x10000 that sendCommand throws for a status above 0xFF. A new code that
    // should be retried or fail just one message therefore needs its own entry.
    return e ? e->category : CategoryFatal;
}

}  // namespace smpp

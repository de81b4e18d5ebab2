// libFuzzer target: arbitrary bytes as what an SMSC answers. The first byte
// picks the request (bind_transmitter, submit_sm or query_sm); the rest is
// the stream the client reads its response from, after any unsolicited PDUs.
// The client must neither crash, read past a PDU nor wait for more.
#include "SmppConnection.h"
#include "SmppException.h"

#include <QIODevice>
#include <cstdint>

// The client is built over a stream here and never connects.
#include "HostLookup.h"
bool HostLookup::connectSocket(QAbstractSocket*, const QString&, quint16, int, Security, QString* error,
                               const std::atomic<int>*, Failure*) {
    if (error) *error = QStringLiteral("no network in the fuzzer");
    return false;
}
bool HostLookup::stopRequested(const std::atomic<int>*) { return false; }
bool isIPv4Address(QString) { return true; }

namespace {

// Reads from the input, swallows every write; at the end of the input a
// wait for more data fails at once.
class ReplayDevice : public QIODevice {
public:
    ReplayDevice(const uint8_t* data, size_t size) : data_(reinterpret_cast<const char*>(data)), size_(qint64(size)) {
        open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return size_ - pos_ + QIODevice::bytesAvailable(); }
    bool waitForReadyRead(int) override { return false; }
    bool waitForBytesWritten(int) override { return true; }

protected:
    qint64 readData(char* out, qint64 max) override {
        const qint64 n = qMin(max, size_ - pos_);
        if (n <= 0) return -1;
        memcpy(out, data_ + pos_, size_t(n));
        pos_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64 len) override { return len; }

private:
    const char* data_;
    qint64 size_;
    qint64 pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    ReplayDevice device(data + 1, size - 1);
    smpp::SmppConnection connection(&device);
    connection.readTimeOut = 1;
    try {
        switch (data[0] % 5) {
        case 0:
            connection.bindTransmitter(QStringLiteral("id"), QStringLiteral("pw"), QStringLiteral("SMPP"), 0, 1);
            break;
        case 1: {
            QString id = connection.sendSms(smpp::SmeAddress("111", 1, 1), smpp::SmeAddress("222", 1, 1),
                                            QStringLiteral("Hi"), {}, false, QString(), 0);
            (void)id.size();
            break;
        }
        case 2: {
            smpp::DeliveryStatus status = connection.querySm(QStringLiteral("msg-1"), smpp::SmeAddress("111", 5, 0));
            if (status.finalDate.size() > 12) __builtin_trap();
            break;
        }
        case 3:
            connection.sendSms(smpp::SmeAddress("111", 1, 1), smpp::SmeAddress("222", 1, 1), QString(71, QChar(0xE9)),
                               {}, false, QString(), 8);
            break;
        case 4:
            connection.unbind();
            break;
        }
    } catch (const smpp::SmppException& e) {
        (void)e.text();
    }
    return 0;
}

// libFuzzer target of the IMAP reply reader: the input is everything the
// server sends on one connection, its greeting included; each "TAG" in it
// becomes the client's tag prefix once the client has drawn it, so tagged
// replies are reached. The client then runs a whole session over it (log-in,
// select, search, fetches, the listing) and must fail commands, never crash,
// over-read, hang or hold more than the input asks for.
//
// The connection is real loopback TCP: the link's connect is replaced here
// (HostLookup is not linked), it accepts its own connection and writes the
// input once the tag prefix is known, then shuts its side for writing.
#include "GetMailIMAP.h"
#include "GetMailListener.h"
#include "HostLookup.h"

#include <QAbstractSocket>
#include <QCoreApplication>

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int listenFd = -1;
quint16 listenPort = 0;
int serverFd = -1;
QByteArray input;
bool written = false;
GetMailIMAP* client = nullptr;

void writeInput() {
    QByteArray bytes = input;
    bytes.replace("TAG", client->tagPrefix().toLatin1());
    const char* p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(serverFd, p, size_t(left));
        if (n <= 0) break;
        p += n;
        left -= n;
    }
    ::shutdown(serverFd, SHUT_WR);
    written = true;
}

class FuzzListener : public GetMailListener {
public:
    void log(int, const QString& text) override {
        if (text.size() > 1000) std::abort();  // server text in a log line is cut short
    }
    void progress(int, const QString&) override {}
    bool sleep(int) override { return true; }
    bool isAborted() override {
        if (!written && serverFd >= 0 && client && !client->tagPrefix().isEmpty()) writeInput();
        return false;
    }
};

}  // namespace

bool HostLookup::connectSocket(QAbstractSocket* socket, const QString&, quint16, int timeoutMs, Security,
                               QString* error, const std::atomic<int>*, Failure* failure) {
    socket->abort();
    socket->connectToHost(QStringLiteral("127.0.0.1"), listenPort);
    if (!socket->waitForConnected(timeoutMs)) {
        if (error) *error = socket->errorString();
        if (failure) *failure = ConnectFailed;
        return false;
    }
    if (serverFd >= 0) ::close(serverFd);
    serverFd = ::accept(listenFd, nullptr, nullptr);
    return serverFd >= 0;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd, 4) != 0 ||
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        std::abort();
    listenPort = ntohs(a.sin_port);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input = QByteArray(reinterpret_cast<const char*>(data), int(size));
    written = false;
    FuzzListener listener;
    {
        GetMailIMAP imap;
        client = &imap;
        imap.listener = &listener;
        for (int i = 1; i <= 5; ++i) imap.setTimeout(i, 2000);
        imap.setParameters(QStringLiteral("127.0.0.1"), listenPort, false, QStringLiteral("u"), QStringLiteral("p"),
                           QStringLiteral("INBOX"), 0, 1, false, false, 0, 3, 0, 1, QString(), QString());
        if (imap.connect(QStringLiteral("127.0.0.1"), listenPort, false)) {
            imap.login(QStringLiteral("u"), QStringLiteral("p"));
            imap.selectMailbox(QStringLiteral("INBOX"));
            imap.listMails();
            for (int i = 0; i < 3 && i < imap.indexes().size(); ++i) imap.fetchMail(imap.indexes().at(i));
            imap.xlist(QStringLiteral("\"\""), QStringLiteral("*"));
        }
        if (!written && serverFd >= 0) writeInput();
    }
    client = nullptr;
    if (serverFd >= 0) ::close(serverFd);
    serverFd = -1;
    return 0;
}

// Mails per second through the "SendEmail" action (rows fed in-process, one
// connection for the whole run: intervalDisconnect 0) to the aiosmtpd test
// server (tests/peers/smtp_peer.py, plain, no log-in), next to python's
// smtplib sending the same mail text as many times over one connection to
// the same server (smtplib_send.py). Each iteration sends kMails mails; the
// counter items_per_second is mails per second.
#include "ActionSendEmails.h"
#include "MainUI.h"
#include "MailMessage.h"
#include "MailTextPart.h"

#include "../../tests/conventions/RowFeeder.h"
#include "../../tests/peers/PeerProcess.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

namespace {

// Mails per iteration in both benchmarks: one row each for the action, and the count handed to the
// python script. Both rates multiply by it, so the two figures stay comparable when it changes.
constexpr int kMails = 200;

// Creates the application object on first use, since BENCHMARK_MAIN() supplies a main() that has
// none. QCoreApplication keeps a reference to argc and uses argv for as long as it lives, hence
// the statics.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "send_emails_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

// Drops the text of each log line, so writing a log adds nothing to the measured time.
class QuietLog : public MainUIBackend {
public:
    void addLog(int, const QString&) override {}
};

// The caller owns the result. Both benchmarks hold it in a unique_ptr, so an early return destroys
// the peer as well.
quorvane_test::PeerProcess* startPeer() {
    app();
    qputenv("QUORVANE_SOURCE_DIR", QUORVANE_SOURCE_DIR);
    return new quorvane_test::PeerProcess("smtp_peer.py", {"plain", "--lifetime", "600"}, 10000, "/usr/bin/python3");
}

const QString kFrom = QStringLiteral("Sender <sender@example.org>");
const QString kTo = QStringLiteral("Recipient <to@example.org>");
const QString kSubject = QStringLiteral("Your document");
const QString kBody = QStringLiteral("Hello,\nplease find your document in our portal.\n");

void BM_SendEmailAction(benchmark::State& state) {
    std::unique_ptr<quorvane_test::PeerProcess> peer(startPeer());
    if (!peer->ok()) return state.SkipWithError(peer->error().toUtf8().constData());
    QuietLog log;
    MainUI::setBackend(&log);
    GlobalParameters gp;
    const QString xml = QStringLiteral("<SendEmail server='127.0.0.1' port='%1' encryption='0' hasLogin='0' html='0' "
                                       "intervalDisconnect='0' wait='0' nMaxRetry='0'/>")
                            .arg(peer->port());
    for (auto _ : state) {
        // Parsing the XML, building the action and filling the 200 rows happen with the clock
        // stopped. The run, the check after it and the destructors at the end of the loop body are
        // timed.
        state.PauseTiming();
        gp.runState = GlobalParameters::Running;
        ActionSendEmails action(XMLNode::parseString(xml), &gp);
        RowFeeder feeder({"emailFrom", "emailTo", "emailSubject", "emailMessage"});
        for (int i = 0; i < kMails; ++i) feeder.add({kFrom, kTo, kSubject, kBody});
        state.ResumeTiming();
        feeder.runToEnd(&action);
        // The size is compared first, so back() is not reached on an empty output.
        if (feeder.out.size() != size_t(kMails) || feeder.out.back().last() != QLatin1String("OK"))
            return state.SkipWithError("a mail was not sent");
    }
    MainUI::setBackend(nullptr);
    state.SetItemsProcessed(int64_t(state.iterations()) * kMails);
}

// The same mail as the action renders it from a row.
QByteArray renderedMail() {
    // Name and address are given apart here, so a change to kFrom or kTo must be repeated in these
    // two lines. The parts are passed by pointer and declared before the message, so they outlive
    // it.
    MailAddress sender(QStringLiteral("Sender"), QStringLiteral("sender@example.org"));
    MailAddress to(QStringLiteral("Recipient"), QStringLiteral("to@example.org"));
    MailTextPart text(kBody);
    MailMessage message;
    message.setHeaderEncoding(MailEncodingBase64);
    message.setSender(&sender);
    message.addTo(&to);
    message.setSubject(kSubject);
    message.addPart(&text);
    message.render();
    return message.renderedBytes();
}

void BM_SmtplibSameMails(benchmark::State& state) {
    std::unique_ptr<quorvane_test::PeerProcess> peer(startPeer());
    if (!peer->ok()) return state.SkipWithError(peer->error().toUtf8().constData());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mail.eml"));
    {
        // The inner block closes the file, which flushes it, before the script opens it.
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(renderedMail());
    }
    const QString script =
        QDir(QStringLiteral(QUORVANE_SOURCE_DIR)).filePath(QStringLiteral("bench/mail_send/smtplib_send.py"));
    for (auto _ : state) {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"), {script, QString::number(peer->port()), QString::number(kMails), path});
        if (!p.waitForFinished(120000) || p.exitCode() != 0) return state.SkipWithError("smtplib_send.py failed");
        // Takes the number the script prints as the iteration's seconds, so starting the
        // interpreter adds only what the script itself measures.
        state.SetIterationTime(p.readAllStandardOutput().trimmed().toDouble());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kMails);
}

}  // namespace

// Sending is mostly waiting on the socket, so a rate over CPU time would come out too high.
BENCHMARK(BM_SendEmailAction)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2);
// SetIterationTime() counts only with UseManualTime().
BENCHMARK(BM_SmtplibSameMails)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_MAIN();

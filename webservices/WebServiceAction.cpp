#include "WebServiceAction.h"
#include "JsonError.h"
#include "HostLookup.h"
#include "MainUI.h"

int WebServiceAction::canRunInParallel(QString, bool* canRun) {
    if (canRun) *canRun = true;
    return 0;
}

void WebServiceAction::resetWebRun() {
    resetRunState();
    json.sizeForRun();
}

void WebServiceAction::closeWebRun() {
    json.clear();
    HostLookup::disableCache();
}

RemoteAction::RetryScheme WebServiceAction::webRetryScheme(int nMaxRetry, int wait, const QString& head) {
    RetryScheme s;
    s.nMaxRetry = nMaxRetry;
    s.wait = wait;
    s.continueMode = true;  // the rows after a give-up pass with its cells
    s.keyInWarning = true;
    s.retryWarning = head + QStringLiteral(" %1 ('%2') failed (still %3 attempt(s) before aborting)...Waiting %4 "
                                           "seconds before attempting again...\n");
    s.giveUpContinue = head + QStringLiteral(" %1 ('%2') failed.\n");
    s.giveUpContinueLevel = 1;
    return s;
}

WebExchange::Reply WebServiceAction::exchange(const WebExchange::Target& target, const QByteArray& request) {
    WebExchange::Reply r = WebExchange::run(target, request, connectionTimeOut, runState());
    if (r.error) warn(WebExchange::tlsWarning(r));
    return r;
}

void WebServiceAction::logJsonError(int code, int line) {
    MainUI::addLog(2, QStringLiteral("ERROR: JSON structure error '%1' at line %2\n")
                          .arg(QString::fromUtf16(jsonErrorText(code)))
                          .arg(line));
}

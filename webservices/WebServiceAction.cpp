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
    // The head is joined on rather than passed through arg(), so %1 to %4 stay open to be filled
    // in when a message is logged.
    s.retryWarning = head + QStringLiteral(" %1 ('%2') failed (still %3 attempt(s) before aborting)...Waiting %4 "
                                           "seconds before attempting again...\n");
    s.giveUpContinue = head + QStringLiteral(" %1 ('%2') failed.\n");
    s.giveUpContinueLevel = 1;
    return s;
}

WebExchange::Reply WebServiceAction::exchange(const WebExchange::Target& target, const QByteArray& request) {
    WebExchange::Reply r = WebExchange::run(target, request, connectionTimeOut, runState());
    if (r.stopped) MainUI::addLog(2, WebExchange::stoppedText());  // no fault of the service: no warning flag
    else if (r.error) warn(WebExchange::tlsWarning(r));
    return r;
}

void WebServiceAction::logJsonError(int code, int line) {
    const QString what = code == JsonReplyReader::kTooDeep
                             ? QStringLiteral("nested deeper than %1 levels").arg(JsonReplyReader::kMaxNesting)
                             : QString::fromUtf16(jsonErrorText(code));
    MainUI::addLog(2, QStringLiteral("ERROR: JSON structure error '%1' at line %2\n").arg(what).arg(line));
}

bool WebServiceAction::reportedError(const JsonNode& root) {
    const QString error = JsonReplyReader::errorText(root);
    if (error.isEmpty()) return false;
    warn(QStringLiteral("WARNING: the service answered with an error: %1").arg(error));
    return true;
}

WebServiceAction::JsonReply WebServiceAction::readJsonReply(const WebExchange::Reply& reply, const char* begin,
                                                            JsonReplyReader::Mode mode, int openedByAction,
                                                            JsonNode* root) {
    // The range includes the zero byte that QByteArray keeps after its data, hence the + 1.
    const char* end = reply.bytes.constData() + reply.bytes.size() + 1;
    int line = 0;
    bool endedInText = false;
    int openAtEnd = 0;
    const int code = json.parse(begin, end, mode, root, &line, &endedInText, &openAtEnd);
    // This test comes first: the end state is looked at only for a parse whose code was accepted.
    if (!JsonReplyReader::accepted(code)) {
        logJsonError(code, line);
        return JsonReply::Broken;
    }
    // Without a Content-Length only the JSON itself shows that the
    // connection closed before the reply was whole.
    if (endedInText || openAtEnd > openedByAction) {
        // A reply made up here gives the cut the same "Read Error 4" wording as a cut found by the
        // exchange. With openedByAction 1, one node still open is accepted and two are a cut.
        WebExchange::Reply cut;
        cut.error = 4;
        cut.detail = QStringLiteral("the reply ended inside its JSON text");
        warn(WebExchange::tlsWarning(cut));
        return JsonReply::Cut;
    }
    return JsonReply::Read;
}

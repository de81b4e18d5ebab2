#pragma once
#include "JsonReplyReader.h"
#include "RemoteAction.h"
#include "WebExchange.h"
#include <QString>

// What the enrichment actions share on top of the step frame: the socket
// time-out setting, the JSON reader, the per-run reset, the close, the retry
// texts built from the action's head, and the exchange with its warning.
class WebServiceAction : public RemoteAction {
public:
    WebServiceAction(XMLNode node, GlobalParameters* context, int kind, int subKind)
        : RemoteAction(node, context, kind, subKind) {}

    int canRunInParallel(QString, bool* canRun) override;

    int connectionTimeOut = 5000;  // ms for each wait on the socket

protected:
    // prepareRun's common part: counter, exhausted flag, interval, drained
    // semaphore and the JSON buffers sized for the run.
    void resetWebRun();
    // close's common part, after ActionItem::close.
    void closeWebRun();

    // The retry warning and the failure text: `head` + " %1 ('%2') failed
    // (still %3 attempt(s) ...", and `head` + " %1 ('%2') failed.\n" at level 1.
    static RetryScheme webRetryScheme(int nMaxRetry, int wait, const QString& head);

    // One exchange; a failure is logged with its warning (and the warning flag).
    WebExchange::Reply exchange(const WebExchange::Target& target, const QByteArray& request);

    // Logs a parse code that is not accepted at level 2.
    void logJsonError(int code, int line);
    // A reply that parsed but holds none of what the action reads: when it
    // carries an error (JsonReplyReader::errorText), logs its message at
    // level 2 with the warning flag and returns true.
    bool reportedError(const JsonNode& root);

    enum class JsonReply {
        Read,    // the tree is in *root
        Cut,     // read error 4, logged: the reply ended inside a text or one of its own nodes
        Broken,  // a parse code that is not accepted, logged
    };
    // Parses the JSON body of `reply` from `begin` to the zero byte after it.
    // `begin` is the body's start, or `openedByAction` bytes before it where
    // the action wrote brackets of its own, which alone may stay open.
    JsonReply readJsonReply(const WebExchange::Reply& reply, const char* begin, JsonReplyReader::Mode mode,
                            int openedByAction, JsonNode* root);

    JsonReplyReader json;
};

#pragma once
// Test support for the SMPP actions: the scripted npm SMPP server with its
// record of what arrived, a log recorder, and the run context an action is
// driven in, row by row, through RowFeeder.
#include "GlobalParameters.h"
#include "MainUI.h"
#include "WideOStream.h"
#include "XMLNode.h"

#include "../conventions/RowFeeder.h"
#include "../peers/SmppPeer.h"
#include "../support/ActionRun.h"
#include "../support/RunContext.h"

#include <QJsonObject>
#include <QTcpServer>

namespace sms_test {

using quorvane_test::LogRecorder;
using quorvane_test::RunContext;
using quorvane_test::SmppPeer;

// A loopback port with nothing listening on it.
inline quint16 closedPort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const quint16 p = s.serverPort();
    s.close();
    return p;
}

inline XMLNode element(const char* type, const QString& attributes) {
    return XMLNode::parseString(QStringLiteral("<%1 %2/>").arg(QLatin1String(type), attributes));
}

inline QString saved(ActionItem& a) {
    WideOStream out;
    a.save(out, QString::fromLatin1(a.getTypeName()));
    return out.str();
}

inline QString attribute(const QString& element, const QString& name) {
    XMLNode n = XMLNode::parseString(element);
    const char16_t* v = n.getAttribute(reinterpret_cast<const char16_t*>(name.utf16()), nullptr);
    return v ? QString::fromUtf16(v) : QString();
}

}  // namespace sms_test

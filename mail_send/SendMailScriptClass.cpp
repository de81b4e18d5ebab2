#include "SendMailScriptClass.h"

#include "QuorvaneSendMail.h"
#include "SendMailData.h"

#include <QScriptContext>
#include <QScriptEngine>

namespace {

// An optional argument left out, or given as null or undefined.
bool given(QScriptContext* context, int i) {
    if (i >= context->argumentCount()) return false;
    const QScriptValue value = context->argument(i);
    return !value.isNull() && !value.isUndefined();
}

}  // namespace

void registerSendMailScriptClass(QScriptEngine* engine) {
    SendMailScriptClass::registerOn(engine);
}

void SendMailScriptClass::registerOn(QScriptEngine* engine) {
    qRegisterMetaType<QuorvaneSendMail>("QuorvaneSendMail");
    engine->globalObject().setProperty(QStringLiteral("SendMail"),
                                       engine->newFunction(&SendMailScriptClass::construct, 2));
    static const struct {
        const char* name;
        SmtpConnectionKind kind;
    } constants[] = {
        {"SendMail_NoEncryption", SmtpPlain},
        {"SendMail_SSL", SmtpSsl},
        {"SendMail_StartTLS", SmtpStartTls},
    };
    const QScriptValue::PropertyFlags flags =
        QScriptValue::ReadOnly | QScriptValue::Undeletable | QScriptValue::SkipInEnumeration;
    auto setConstants = [&](QScriptValue target) {
        for (const auto& c : constants) target.setProperty(QLatin1String(c.name), QScriptValue(int(c.kind)), flags);
    };
    QScriptValue global = engine->globalObject();
    setConstants(global);
    if (global.propertyFlags(QLatin1String(constants[0].name)) & QScriptValue::ReadOnly) return;
    // The engine's built-in global object drops ReadOnly and Undeletable
    // (scripts could then overwrite or delete the constants). A plain object
    // keeps them: it becomes the global object, with the old one as its
    // prototype so that every name defined so far is still found.
    for (const auto& c : constants) global.setProperty(QLatin1String(c.name), QScriptValue());
    QScriptValue keeping = engine->newObject();
    keeping.setPrototype(global);
    engine->setGlobalObject(keeping);
    setConstants(keeping);
}

QScriptValue SendMailScriptClass::construct(QScriptContext* context, QScriptEngine* engine) {
    const int count = context->argumentCount();
    if (count < 2) return context->throwError(QStringLiteral("no host, no ''from'' address?"));
    const QString host = context->argument(0).toString().trimmed();
    const QString from = context->argument(1).toString().trimmed();
    const int kind = given(context, 2) ? context->argument(2).toInt32() : int(SmtpSsl);
    if (kind < SmtpPlain || kind > SmtpStartTls) return context->throwError(QStringLiteral("wrong encryption type?"));
    const int port = given(context, 3) ? context->argument(3).toInt32() : -1;
    // A negative port means the kind's default; above 65535 the 16-bit port
    // number would wrap round to another port (read before toInt32 wraps).
    if (given(context, 3) && context->argument(3).toNumber() > 65535)
        return context->throwError(QStringLiteral("wrong port?"));
    const int timeout = given(context, 4) ? context->argument(4).toInt32() : 5000;

    const QVariant record =
        QVariant::fromValue(QuorvaneSendMail(new SendMailData(host, from, SmtpConnectionKind(kind), port, timeout)));
    QScriptValue object = context->isCalledAsConstructor() ? engine->newVariant(context->thisObject(), record)
                                                           : engine->newVariant(record);
    object.setProperty(QStringLiteral("send"), engine->newFunction(&SendMailScriptClass::send, 6));
    object.setProperty(QStringLiteral("setLoginPassword"),
                       engine->newFunction(&SendMailScriptClass::setLoginPassword, 2));
    object.setProperty(QStringLiteral("isConnected"), engine->newFunction(&SendMailScriptClass::isConnected, 0));
    object.setProperty(QStringLiteral("close"), engine->newFunction(&SendMailScriptClass::close, 0));
    return object;
}

SendMailData* SendMailScriptClass::recordOf(QScriptContext* context) {
    const QScriptValue self = context->thisObject();
    if (!self.isVariant()) return nullptr;
    const QVariant value = self.toVariant();
    if (value.userType() != qMetaTypeId<QuorvaneSendMail>()) return nullptr;
    return value.value<QuorvaneSendMail>().data();
}

QScriptValue SendMailScriptClass::send(QScriptContext* context, QScriptEngine* engine) {
    const int count = context->argumentCount();
    if (count < 3) return context->throwError(QStringLiteral("no destination, no subject, no message text?"));
    SendMailData* record = recordOf(context);
    if (!record) return engine->undefinedValue();
    auto text = [&](int i) { return context->argument(i).toString(); };
    auto optionalText = [&](int i) { return given(context, i) ? text(i) : QString(); };
    const bool html = given(context, 5) && context->argument(5).toInt32() != 0;
    return QScriptValue(record->sendMessage(text(0), text(1), text(2), optionalText(3), optionalText(4), html));
}

QScriptValue SendMailScriptClass::setLoginPassword(QScriptContext* context, QScriptEngine* engine) {
    if (context->argumentCount() < 2) return context->throwError(QStringLiteral("no login, no password?"));
    if (SendMailData* record = recordOf(context))
        record->setLoginPassword(context->argument(0).toString(), context->argument(1).toString());
    return engine->undefinedValue();
}

QScriptValue SendMailScriptClass::isConnected(QScriptContext* context, QScriptEngine* engine) {
    SendMailData* record = recordOf(context);
    if (!record) return engine->undefinedValue();
    return QScriptValue(record->isConnected());
}

QScriptValue SendMailScriptClass::close(QScriptContext* context, QScriptEngine* engine) {
    if (SendMailData* record = recordOf(context)) record->close();
    return engine->undefinedValue();
}

#include "SendMailScriptClass.h"

#include "QuorvaneSendMail.h"
#include "SendMailData.h"

#include <QScriptContext>
#include <QScriptEngine>
#include <QtNumeric>

namespace {

// An optional argument left out, or given as null or undefined.
bool given(QScriptContext* context, int i) {
    // Null lets a script skip an argument in the middle: send(to, subject, text, null, null, 1)
    // has no Cc and no Bcc but is HTML.
    if (i >= context->argumentCount()) return false;
    const QScriptValue value = context->argument(i);
    return !value.isNull() && !value.isUndefined();
}

// What a text argument may be: a text or a number (also as a String or
// Number object), or a wrapped variant, which gives its text. null,
// undefined and every other object are no text: converted, they would send
// "null" or "[object Object]" as if the script had meant it.
bool isText(const QScriptValue& value) {
    if (value.isString() || value.isNumber() || value.isVariant()) return true;
    if (!value.isObject()) return false;
    const QScriptValue global = value.engine()->globalObject();
    return value.instanceOf(global.property(QStringLiteral("String"))) ||
           value.instanceOf(global.property(QStringLiteral("Number")));
}

// An encryption kind: a number, or a text that reads as one, that is finite;
// a fraction counts as its integer part, as the script's own conversion does.
bool isKindNumber(const QScriptValue& value) {
    if (!isText(value) || !qIsFinite(value.toNumber())) return false;
    return !value.isString() || !value.toString().trimmed().isEmpty();
}

}  // namespace

void registerSendMailScriptClass(QScriptEngine* engine) {
    SendMailScriptClass::registerOn(engine);
}

void SendMailScriptClass::registerOn(QScriptEngine* engine) {
    qRegisterMetaType<QuorvaneSendMail>("QuorvaneSendMail");
    // The 2 is the "length" that scripts see on the function. It enforces nothing, which is why
    // construct counts its arguments itself.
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
    // The constants were set on the present global object as a trial, and reading the flags of the
    // first one back tells whether it keeps them. If it does, no replacement is needed.
    if (global.propertyFlags(QLatin1String(constants[0].name)) & QScriptValue::ReadOnly) return;
    // The engine's built-in global object drops ReadOnly and Undeletable
    // (scripts could then overwrite or delete the constants). A plain object
    // keeps them: it becomes the global object, with the old one as its
    // prototype so that every name defined so far is still found.
    for (const auto& c : constants) global.setProperty(QLatin1String(c.name), QScriptValue());
    // Setting an invalid QScriptValue has just removed the trial constants from the old global
    // object, so they exist once, on the new one. "SendMail" stays on the old object and is found
    // through the prototype.
    QScriptValue keeping = engine->newObject();
    keeping.setPrototype(global);
    engine->setGlobalObject(keeping);
    setConstants(keeping);
}

QScriptValue SendMailScriptClass::construct(QScriptContext* context, QScriptEngine* engine) {
    const int count = context->argumentCount();
    if (count < 2 || !isText(context->argument(0)) || !isText(context->argument(1)))
        return context->throwError(QStringLiteral("no host, no ''from'' address?"));
    const QString host = context->argument(0).toString().trimmed();
    // Untrimmed: a line break around the address refuses every mail.
    const QString from = context->argument(1).toString();
    if (given(context, 2) && !isKindNumber(context->argument(2)))
        return context->throwError(QStringLiteral("wrong encryption type?"));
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
    // Another variant object may borrow one of these methods, so the stored type is checked before
    // the value is taken out.
    if (value.userType() != qMetaTypeId<QuorvaneSendMail>()) return nullptr;
    // The temporary wrapper dies here, but the script object holds its own reference, which keeps
    // the record alive during the method call.
    return value.value<QuorvaneSendMail>().data();
}

QScriptValue SendMailScriptClass::send(QScriptContext* context, QScriptEngine* engine) {
    const int count = context->argumentCount();
    // The destination must be a text, or an array of addresses, whose text is
    // its entries joined by "," as a recipient list is written; a subject or
    // text of null or undefined is empty.
    const QString missing = QStringLiteral("no destination, no subject, no message text?");
    if (count < 3 || !(isText(context->argument(0)) || context->argument(0).isArray()))
        return context->throwError(missing);
    for (int i : {1, 2})
        if (given(context, i) && !isText(context->argument(i))) return context->throwError(missing);
    SendMailData* record = recordOf(context);
    if (!record) return engine->undefinedValue();
    auto optionalText = [&](int i) { return given(context, i) ? context->argument(i).toString() : QString(); };
    const bool html = given(context, 5) && context->argument(5).toInt32() != 0;
    return QScriptValue(record->sendMessage(context->argument(0).toString(), optionalText(1), optionalText(2),
                                            optionalText(3), optionalText(4), html));
}

QScriptValue SendMailScriptClass::setLoginPassword(QScriptContext* context, QScriptEngine* engine) {
    if (context->argumentCount() < 2 || !isText(context->argument(0)) || !isText(context->argument(1)))
        return context->throwError(QStringLiteral("no login, no password?"));
    if (SendMailData* record = recordOf(context))
        record->setLoginPassword(context->argument(0).toString(), context->argument(1).toString());
    return engine->undefinedValue();
}

QScriptValue SendMailScriptClass::isConnected(QScriptContext* context, QScriptEngine* engine) {
    SendMailData* record = recordOf(context);
    if (!record) return engine->undefinedValue();
    // Reports the client's flag without asking the server, so a connection the server has dropped
    // unnoticed may still count as open.
    return QScriptValue(record->isConnected());
}

QScriptValue SendMailScriptClass::close(QScriptContext* context, QScriptEngine* engine) {
    // The object stays usable: a later send opens a new connection.
    if (SendMailData* record = recordOf(context)) record->close();
    return engine->undefinedValue();
}

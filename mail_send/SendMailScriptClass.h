#pragma once
#include <QScriptValue>

class QScriptContext;
class QScriptEngine;
class SendMailData;

// The script constructor "SendMail" and its methods: scripts send mails
// through one object per SMTP server and sender, which connects on demand
// and keeps its connection between mails.
//
//   var m = new SendMail("smtp.example.org", "Me <me@example.org>", SendMail_StartTLS);
//   m.setLoginPassword("me", secret);
//   m.send("you@example.org, other@example.org", "Subject", "Text");  // 1 sent, 0 not
//   m.close();
class SendMailScriptClass {
public:
    // Sets "SendMail" and the read-only, undeletable, hidden constants
    // "SendMail_NoEncryption", "SendMail_SSL" and "SendMail_StartTLS" on the
    // engine's global object. The engine's built-in global object cannot hold
    // such constants: it is then replaced by a plain object whose prototype
    // it becomes, so callers take globalObject() anew after this call.
    static void registerOn(QScriptEngine* engine);

private:
    static QScriptValue construct(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue send(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue setLoginPassword(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue isConnected(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue close(QScriptContext* context, QScriptEngine* engine);
    // The record of the object a method is called on; null for any other object.
    static SendMailData* recordOf(QScriptContext* context);
};

// The plug-in's script registration hands its engine here.
void registerSendMailScriptClass(QScriptEngine* engine);

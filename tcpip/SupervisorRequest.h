#pragma once
// A request to the listener's supervisor port: a browser submits the status
// page's form as GET /?login=L&password=P&stop=V. The login must equal the
// supervisor name with its first letter lowered; the first letter of the
// pressed button's value tells a gentle stop ('G') from an abrupt one.

#include <QByteArray>

class SupervisorRequest {
public:
    enum Kind { Status, StopGently, StopAbruptly };

    // What the request asks for, given the expected login and password; a
    // request that is not a valid stop request asks for the status page. An
    // empty password never allows a stop.
    static Kind evaluate(const QByteArray& request, const QByteArray& login, const QByteArray& password);

    // Form decoding of one query field: "+" is a blank, %XX a byte; a "%"
    // without two hex digits stays as it is.
    static QByteArray decodeFormField(const QByteArray& field);
    // Equal bytes, in a time that depends on the lengths only.
    static bool constantTimeEquals(const QByteArray& a, const QByteArray& b);
    // The query of the request line's target, empty when there is none.
    static QByteArray queryOf(const QByteArray& request);
};

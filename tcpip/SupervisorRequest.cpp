/*
 * Decides what a browser's request asks of the supervisor port. evaluate() takes the query from
 * queryOf(), splits it into fields, decodes their values and compares them with the expected ones;
 * whatever falls short ends as a request for the status page. No state is kept between calls.
 */
#include "SupervisorRequest.h"

#include <QList>

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Cuts the target out between the first two blanks of the request line, or up to the line's end if
// there is no second blank. "GET /?a=1&b=2 HTTP/1.1" gives "a=1&b=2"; a fragment from "#" on is
// dropped.
QByteArray SupervisorRequest::queryOf(const QByteArray& request) {
    int lineEnd = 0;
    while (lineEnd < request.size() && request[lineEnd] != '\r' && request[lineEnd] != '\n' && request[lineEnd] != 0)
        ++lineEnd;
    const QByteArray line = request.left(lineEnd);
    const int targetStart = line.indexOf(' ');
    if (targetStart < 0) return QByteArray();
    int targetEnd = line.indexOf(' ', targetStart + 1);
    if (targetEnd < 0) targetEnd = line.size();
    const QByteArray target = line.mid(targetStart + 1, targetEnd - targetStart - 1);
    const int question = target.indexOf('?');
    if (question < 0) return QByteArray();
    int fragment = target.indexOf('#', question);
    return target.mid(question + 1, fragment < 0 ? -1 : fragment - question - 1);
}

QByteArray SupervisorRequest::decodeFormField(const QByteArray& field) {
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < field.size() && hexValue(field[i + 1]) >= 0 && hexValue(field[i + 2]) >= 0) {
            // "%47" gives 4 x 16 + 7 = 71, the letter G. The two digits are skipped here and the
            // "%" by the loop's own step.
            out += char(hexValue(field[i + 1]) * 16 + hexValue(field[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

bool SupervisorRequest::constantTimeEquals(const QByteArray& a, const QByteArray& b) {
    // The lengths go into the result because the shorter text is compared as if padded with zeros:
    // without them "ab" would equal "ab" followed by a zero byte.
    unsigned diff = unsigned(a.size() ^ b.size());
    const int n = a.size() > b.size() ? a.size() : b.size();
    for (int i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? uchar(a[i]) : 0;
        const unsigned char y = i < b.size() ? uchar(b[i]) : 0;
        diff |= unsigned(x ^ y);
    }
    return diff == 0;
}

SupervisorRequest::Kind SupervisorRequest::evaluate(const QByteArray& request, const QByteArray& login,
                                                    const QByteArray& password) {
    bool haveLogin = false, havePassword = false, haveStop = false;
    QByteArray givenLogin, givenPassword, stop;
    for (const QByteArray& pair : queryOf(request).split('&')) {
        const int equals = pair.indexOf('=');
        if (equals < 0) continue;
        const QByteArray name = pair.left(equals);
        // Decoding comes after the splits at "&" and "=", so a password may contain either
        // character in its %XX form.
        const QByteArray value = decodeFormField(pair.mid(equals + 1));
        // The first of each field counts, as a browser sends each once.
        if (name == "login" && !haveLogin) {
            givenLogin = value;
            haveLogin = true;
        } else if (name == "password" && !havePassword) {
            givenPassword = value;
            havePassword = true;
        } else if (name == "stop" && !haveStop) {
            stop = value;
            haveStop = true;
        }
    }
    // Computed ahead of the condition, whose short-circuit would otherwise skip the comparison
    // when an earlier test already decides.
    const bool passwordMatches = constantTimeEquals(givenPassword, password);
    if (password.isEmpty() || !haveLogin || !havePassword || !haveStop || givenLogin != login || !passwordMatches)
        return Status;
    return stop.startsWith('G') ? StopGently : StopAbruptly;
}

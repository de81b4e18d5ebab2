#pragma once
// The two pages of the listener's supervisor port. Every line ends with a
// single LF. The head's Content-Length line is written with 21 blanks, and
// the body length is put over the first of them once the page is formatted,
// so the line keeps its length (blanks after the number stay): the five head
// lines always take 112 bytes.

#include <QByteArray>
#include <cstdint>

class SupervisorPages {
public:
    static constexpr int headLength = 112;

    static QByteArray statusPage(const QByteArray& name, int port, int alive, int64_t received, int64_t processed);
    // word: "Gently" for a gentle stop, empty for an abrupt one.
    static QByteArray stopPage(const QByteArray& name, const QByteArray& word);

private:
    static QByteArray withHead(const QByteArray& body);
};

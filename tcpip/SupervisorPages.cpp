/*
 * Builds complete HTTP responses, head and HTML body in one byte array. Each public method formats
 * its body from titleLines() on and passes it to withHead(), which needs the finished body to know
 * its length.
 */
#include "SupervisorPages.h"

namespace {

// Leaves the body and html elements open; the caller's text has to close them.
QByteArray titleLines(const QByteArray& name) {
    return "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n"
           "<html><head><title>" + name + " WebServer Supervisor v0.2</title></head>\n"
           "<body>\n"
           "<h1>" + name + " WebServer Supervisor v0.2</h1>\n";
}

}  // namespace

QByteArray SupervisorPages::withHead(const QByteArray& body) {
    QByteArray page = "HTTP/1.1 200 OK\n"
                      "Content-Length:                     \n"
                      "Content-Type: text/html; charset=utf-8\n"
                      "Connection: Closed\n"
                      "\n";
    const QByteArray length = QByteArray::number(body.size());
    // The status line takes 16 bytes and "Content-Length: " another 16, so the digits start at
    // offset 32. Replacing as many blanks as there are digits shifts nothing: a length of 1234
    // leaves 16 blanks behind it.
    page.replace(16 + 16, length.size(), length);
    return page + body;
}

QByteArray SupervisorPages::statusPage(const QByteArray& name, int port, int alive, int64_t received,
                                       int64_t processed) {
    // SupervisorRequest::evaluate() looks for the field names login, password and stop, and tells
    // the buttons apart by the initial G of "Gently", so these texts must change together.
    const QByteArray body =
        titleLines(name) + "Accept connection on port " + QByteArray::number(port) + "<br/>\n" +
        "Number of Alive Connections: " + QByteArray::number(alive) + "<br/>\n" +
        "Number of Text Lines Received: " + QByteArray::number(qlonglong(received)) + "<br/>\n" +
        "Number of Text Lines Processed: " + QByteArray::number(qlonglong(processed)) + "<br/>\n" +
        "<h3>Stop Server</h3><form action=\"\" method=\"get\"><table border=\"0\" cellspacing=\"0\" "
        "cellpadding=\"0\"><tr><td>Login:</td><td><input type=\"text\" name=\"login\" value=\"\"></td></tr>\n"
        "<tr><td>Password:</td><td><input type=\"password\" name=\"password\" value=\"\"></td></tr></table><br/>\n"
        "<input type=\"submit\" name=\"stop\" value=\"Gently Stop " + name +
        " when the Queue is empty\">&nbsp;&nbsp;&nbsp;\n"
        "<input type=\"submit\" name=\"stop\" value=\"Stop " + name + " Abruptly ASAP\">\n"
        "</form></body></html>\n";
    return withHead(body);
}

QByteArray SupervisorPages::stopPage(const QByteArray& name, const QByteArray& word) {
    return withHead(titleLines(name) + "Stopping " + word + "...</body></html>\n");
}

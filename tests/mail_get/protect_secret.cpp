// protect_secret: reads one secret from standard input (up to the first line
// end) and prints the form a graph document stores it in, for the current
// user's key. Scripts and tests that write a graph by hand use it so that
// the document never holds the password in clear; the secret is read from
// standard input, not the command line, where other users could see it.
#include "SecretStore.h"

#include <QString>
#include <QTextStream>

#include <cstdio>

int main() {
    QTextStream in(stdin);
    in.setCodec("UTF-8");
    const QString clear = in.readLine();
    bool ok = false;
    const QString stored = SecretStore::protect(clear, &ok);
    if (!ok) {
        std::fprintf(stderr, "protect_secret: the secret cannot be protected (see the warning above)\n");
        return 1;
    }
    std::printf("%s\n", stored.toLatin1().constData());
    return 0;
}

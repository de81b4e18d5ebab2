// The log as the runner writes it: every line of a message carries the
// message's tag, and no text can bring a raw control character with it.
#include "MainUI.h"
#include <gtest/gtest.h>

namespace {

TEST(LogLines, EachLineTaggedAndControlsShown) {
    const struct {
        const char* text;
        const char* tag;
        const char* shown;
    } cases[] = {
        {"OK", "n", "[n] OK\n"},
        {"ends with its break\n", "n", "[n] ends with its break\n"},
        {"", "n", "[n]\n"},
        {"a\nb", "n", "[n] a\n[n] b\n"},
        {"HTTP/1.1 400 Bad\r\nContent-Type: x\r\n\r\nbody", "sms",
         "[sms] HTTP/1.1 400 Bad\n[sms] Content-Type: x\n[sms]\n[sms] body\n"},
        {"\nERROR: leading break\n", "n", "[n]\n[n] ERROR: leading break\n"},
        {"over\rwrite", "n", "[n] over\\rwrite\n"},
        {"a\r\rb\r", "n", "[n] a\\r\\rb\\r\n"},
        {"red \x1b[31mtext\x1b[0m", "n", "[n] red \\x1b[31mtext\\x1b[0m\n"},
        {"tab\tbell\x07 del\x7f", "n", "[n] tab\\tbell\\x07 del\\x7f\n"},
        {"csi \xc2\x9b" "2J", "n", "[n] csi \\x9b2J\n"},
        {"caf\xc3\xa9 \\r as typed", "n", "[n] caf\xc3\xa9 \\r as typed\n"},
        {"untagged\nsecond", "", "untagged\nsecond\n"},
        {"x", "a\nb\x1b", "[a\\x0ab\\x1b] x\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MainUIBackend::logLines(QString::fromUtf8(c.tag), QString::fromUtf8(c.text)), QByteArray(c.shown));
    }
    // NUL cannot sit in a C string of the table.
    EXPECT_EQ(MainUIBackend::logLines(QStringLiteral("n"), QStringLiteral("a") + QChar(0) + QStringLiteral("b\n")),
              QByteArray("[n] a\\0b\n"));
}

}  // namespace

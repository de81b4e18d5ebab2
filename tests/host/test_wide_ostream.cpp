// The settings stream writes doubles as %g with 6 digits in the C locale,
// characters as characters and integers as numbers.
#include "WideOStream.h"
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// The texts are what %g gives with six significant digits: trailing zeros are dropped, and the
// exponent form starts below 1e-4 and from 1e6 up. So 100000 and 0.0001 stay plain, while 1e6 and
// 1e-5 turn into 1e+06 and 1e-05.
struct DoubleCase { double value; const char* text; };
const DoubleCase doubleCases[] = {
    {2.08, "2.08"}, {0.1, "0.1"}, {0.0, "0"}, {-0.5, "-0.5"}, {100000.0, "100000"}, {1e6, "1e+06"},
    {1234567.0, "1.23457e+06"}, {3.14159265, "3.14159"}, {1e-5, "1e-05"}, {0.0001, "0.0001"}, {-1e300, "-1e+300"},
    {42.0, "42"},
};

// Runs in whatever locale is set at the time; the second test calls it again under a German one
// and expects the same texts.
void expectCLocaleDoubles() {
    for (const DoubleCase& c : doubleCases) {
        WideOStream out;
        out << c.value;
        EXPECT_EQ(out.str().toStdString(), c.text) << c.value;
    }
}

TEST(WideOStream, DoublesAsShortestG) { expectCLocaleDoubles(); }

// A German locale (decimal comma) built into a temporary folder, so that the
// test does not depend on the locales installed.
bool buildGermanLocale(const QTemporaryDir& dir) {
    // The output path holds a slash, so localedef writes the compiled locale into that folder and
    // not into the system's archive.
    QProcess def;
    def.start(QStringLiteral("localedef"), {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                                            QStringLiteral("UTF-8"), dir.filePath(QStringLiteral("de_DE.UTF-8"))});
    if (!def.waitForStarted() || !def.waitForFinished(60000)) return false;
    // The folder decides, not the exit code, because localedef can report warnings through a
    // non-zero code and still write the locale.
    return QFileInfo(dir.filePath(QStringLiteral("de_DE.UTF-8"))).isDir();
}

TEST(WideOStream, DoublesIgnoreTheProcessLocale) {
    // Copied into a string because a later setlocale call may overwrite the text behind the
    // returned pointer.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(buildGermanLocale(dir)) << "localedef could not build de_DE.UTF-8";
    // A variable that is not set gives a null array, which the end of the test tells apart from
    // one set to an empty value.
    const QByteArray savedLocPath = qgetenv("LOCPATH");
    qputenv("LOCPATH", QFile::encodeName(dir.path()));  // read by setlocale on each call
    const char* found = std::setlocale(LC_ALL, "de_DE.UTF-8");
    ASSERT_TRUE(found) << "the built locale cannot be set";
    const QLocale savedQt;
    // Qt keeps its own default locale beside that of the C library, so both are made German.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

    char probe[32];
    // Shows that the decimal comma is really in effect; otherwise the table would pass without
    // testing anything.
    std::snprintf(probe, sizeof probe, "%g", 2.5);
    EXPECT_STREQ(probe, "2,5") << "the locale " << found << " is not in effect";
    expectCLocaleDoubles();

    QLocale::setDefault(savedQt);
    std::setlocale(LC_ALL, saved.c_str());
    if (savedLocPath.isNull()) qunsetenv("LOCPATH");
    else qputenv("LOCPATH", savedLocPath);
}

TEST(WideOStream, MixesTextAndNumbers) {
    WideOStream out;
    // The null char16_t pointer adds nothing to the output and does not end the chain.
    out << "<a" << u" n='" << 5 << "' big='" << 1234567890123LL << "' u='" << 7u << "' d='" << 2.5 << "'"
        << static_cast<const char16_t*>(nullptr) << QStringLiteral("/>") << u'\n';
    EXPECT_EQ(out.str(), QStringLiteral("<a n='5' big='1234567890123' u='7' d='2.5'/>\n"));
    out.clear();
    EXPECT_TRUE(out.str().isEmpty());
}

TEST(WideOStream, CharactersAreWrittenAsCharacters) {
    WideOStream out;
    // The byte 0xE9 comes out as U+00E9, so a single unsigned char is taken as a character code
    // and not as part of a UTF-8 sequence.
    out << "/>" << '\n' << 'a' << static_cast<signed char>('b') << static_cast<unsigned char>('c')
        << static_cast<unsigned char>(0xE9) << u'\u20ac';
    EXPECT_EQ(out.str(), QString::fromUtf8("/>\nabc\u00e9\u20ac"));
    // Wider integers stay numbers, whatever their type.
    out.clear();
    out << short(-3) << ' ' << static_cast<unsigned short>(4) << ' ' << 5L << ' ' << 6UL << ' ' << 7ULL << ' '
        << size_t(8) << ' ' << int64_t(-9);
    EXPECT_EQ(out.str(), QStringLiteral("-3 4 5 6 7 8 -9"));
}

}  // namespace

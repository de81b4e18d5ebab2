// The settings stream writes doubles as %g with 6 digits in the C locale.
#include "WideOStream.h"
#include <QLocale>
#include <gtest/gtest.h>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

struct DoubleCase { double value; const char* text; };
const DoubleCase doubleCases[] = {
    {2.08, "2.08"}, {0.1, "0.1"}, {0.0, "0"}, {-0.5, "-0.5"}, {100000.0, "100000"}, {1e6, "1e+06"},
    {1234567.0, "1.23457e+06"}, {3.14159265, "3.14159"}, {1e-5, "1e-05"}, {0.0001, "0.0001"}, {-1e300, "-1e+300"},
    {42.0, "42"},
};

void expectCLocaleDoubles() {
    for (const DoubleCase& c : doubleCases) {
        WideOStream out;
        out << c.value;
        EXPECT_EQ(out.str().toStdString(), c.text) << c.value;
    }
}

TEST(WideOStream, DoublesAsShortestG) { expectCLocaleDoubles(); }

TEST(WideOStream, DoublesIgnoreTheProcessLocale) {
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "de_DE@euro"};
    const char* found = nullptr;
    for (const char* name : names)
        if (std::setlocale(LC_ALL, name)) { found = name; break; }
    if (!found) GTEST_SKIP() << "no German locale installed";
    const QLocale savedQt;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

    char probe[32];
    std::snprintf(probe, sizeof probe, "%g", 2.5);
    EXPECT_STREQ(probe, "2,5") << "the locale " << found << " is not in effect";
    expectCLocaleDoubles();

    QLocale::setDefault(savedQt);
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(WideOStream, MixesTextAndNumbers) {
    WideOStream out;
    out << "<a" << u" n='" << 5 << "' big='" << 1234567890123LL << "' u='" << 7u << "' d='" << 2.5 << "'"
        << static_cast<const char16_t*>(nullptr) << QStringLiteral("/>") << u'\n';
    EXPECT_EQ(out.str(), QStringLiteral("<a n='5' big='1234567890123' u='7' d='2.5'/>\n"));
    out.clear();
    EXPECT_TRUE(out.str().isEmpty());
}

}  // namespace

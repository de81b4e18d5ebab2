#include "SettingsReport.h"
#include "GlobalParameters.h"

namespace {
const QString portRange = QStringLiteral("a port number from 1 to 65535");

bool isPort(int value) { return value >= 1 && value <= 65535; }

QString notA(const QString& setting, const QString& text, const QString& expected) {
    return QStringLiteral("the setting '%1' is '%2', not %3").arg(setting, text, expected);
}
}  // namespace

bool SettingsReport::isPortName(const QString& setting) {
    return setting == QLatin1String("port") || setting.endsWith(QLatin1String("Port"));
}

void SettingsReport::badValue(const QString& setting, const QString& text, const QString& expected) {
    bad << notA(setting, text, expected);
}

void SettingsReport::unreadableSecret(const QString& setting) { unreadable << setting; }

void SettingsReport::expanded(const QString& setting, const QString& text, bool wholeNumber) {
    expandedSettings.push_back({setting, text, wholeNumber});
}

void SettingsReport::readInteger(const QString& setting, const QString& text, int value) {
    if (isPortName(setting) && !isPort(value)) badValue(setting, text, portRange);
}

bool SettingsReport::isExpanded(const QString& setting) const {
    for (const Expanded& e : expandedSettings)
        if (e.setting == setting) return true;
    return false;
}

QString SettingsReport::documentProblem() const { return bad.isEmpty() ? QString() : bad.first(); }

QString SettingsReport::runProblem(const GlobalParameters& context) const {
    if (!bad.isEmpty()) return bad.first();
    for (const QString& s : unreadable) {
        QString what = QStringLiteral("the setting '%1' holds a protected value that cannot be read here (made by "
                                      "another user or on another machine, damaged, or the key file cannot be "
                                      "used): type it again with 'quorvane edit'")
                           .arg(s);
        if (isExpanded(s)) what += QStringLiteral(", or write it as ${NAME} and run with --var NAME=...");
        return what;
    }
    for (const Expanded& e : expandedSettings) {
        const QStringList missing = context.missingVariables(e.text);
        if (!missing.isEmpty())
            return QStringLiteral("the setting '%1' names the variable '%2', which is not given (--var %2=...)")
                .arg(e.setting, missing.first());
    }
    for (const Expanded& e : expandedSettings) {
        const bool port = isPortName(e.setting);
        if (!port && !e.wholeNumber) continue;
        const QString value = context.expandString(e.text);
        bool ok = false;
        const int number = value.trimmed().toInt(&ok, 10);
        if (ok && (!port || isPort(number))) continue;
        const QString expected = port ? portRange : QStringLiteral("a whole number");
        if (value == e.text) return notA(e.setting, e.text, expected);
        return QStringLiteral("the setting '%1' is '%2', which gives '%3', not %4").arg(e.setting, e.text, value, expected);
    }
    return QString();
}

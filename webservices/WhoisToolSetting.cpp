/*
 * Reads and stores one path in the user's settings; both functions open the same store by the same
 * names, so they must stay in step.
 */
#include "WhoisToolSetting.h"
#include <QSettings>

namespace {
const QString kOrganization = QStringLiteral("Vexo");
const QString kApplication = QStringLiteral("Quorvane");
const QString kKey = QStringLiteral("whoisTool");
}  // namespace

QString WhoisToolSetting::read() {
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, kOrganization, kApplication);
    return s.value(kKey, QString()).toString();
}

void WhoisToolSetting::write(const QString& path) {
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, kOrganization, kApplication);
    s.setValue(kKey, path);
    // Writes the value out now, so other processes can read it.
    s.sync();
}

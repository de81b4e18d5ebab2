/*
 * Turns the attributes of an XML element into typed action settings and back. A save runs in a
 * fixed order: beginElement, the write calls, then endElement, or beginChildren and
 * endElementAfterChildren when there are child elements. A value equal to its default leaves no
 * attribute, so a reader must pass the same default as the writer; readAll and writeAll take both
 * from one field list.
 */
#include "ActionSettings.h"
#include "MainUI.h"

ToXMLStringTool sharedXmlEscaper;

// The returned pointer refers to the text inside *holder, so it is valid only while the holder
// lives unchanged. readAll reuses one holder, and each name ends with its loop pass.
const char16_t* ActionSettings::utf16Name(const char* name, QString* holder) {
    *holder = QString::fromLatin1(name);
    return reinterpret_cast<const char16_t*>(holder->utf16());
}

QString ActionSettings::readText(const XMLNode& node, const char16_t* name, const QString& def) {
    const char16_t* v = node.getAttribute(name, nullptr);
    // Only a missing attribute gives the default; one that is present but empty gives an empty
    // text.
    return v ? QString::fromUtf16(v) : def;
}

int ActionSettings::readInt(const XMLNode& node, const char16_t* name, int def, SettingsReport* report) {
    const char16_t* text = node.getAttribute(name, nullptr);
    // This parse serves the report alone: "abc" is noted as a bad value, " 25 " as 25, and a
    // missing attribute is not noted. The result comes from xmltoi in either case.
    if (report && text) {
        // The same reading as xmltoi's, told apart from its default.
        const QString written = QString::fromUtf16(text);
        bool ok = false;
        const int value = written.trimmed().toInt(&ok);
        const QString setting = QString::fromUtf16(name);
        if (!ok) report->badValue(setting, written, QStringLiteral("a whole number"));
        else report->readInteger(setting, written, value);
    }
    return xmltoi(text, def);
}

bool ActionSettings::readBool(const XMLNode& node, const char16_t* name, bool def) {
    return xmltob(node.getAttribute(name, nullptr), def ? 1 : 0) != 0;
}

double ActionSettings::readDouble(const XMLNode& node, const char16_t* name, double def, SettingsReport* report) {
    const char16_t* text = node.getAttribute(name, nullptr);
    if (report && text) {
        const QString written = QString::fromUtf16(text);
        bool ok = false;
        written.trimmed().toDouble(&ok);
        if (!ok) report->badValue(QString::fromUtf16(name), written, QStringLiteral("a number"));
    }
    return xmltof(text, def);
}

SecretText ActionSettings::readSecret(const XMLNode& node, const char16_t* name, SettingsReport* report) {
    const char16_t* v = node.getAttribute(name, nullptr);
    // A missing attribute is an empty secret and no error, which matches writeSecret leaving empty
    // ones out.
    if (!v) return SecretText();
    SecretText secret = SecretText::fromStored(QString::fromUtf16(v));
    if (report && !secret.isReadable()) report->unreadableSecret(QString::fromUtf16(name));
    return secret;
}

void ActionSettings::beginElement(ActionItem* action, WideOStream& out, const QString& name) {
    action->saveAI(out, name, 2.08);
}

void ActionSettings::writeText(WideOStream& out, const char* name, const QString& value, const QString& def) {
    // Clearing a setting whose default is "abc" still writes name='', which readText tells apart
    // from a missing attribute.
    if (value == def) return;  // exact, case-sensitive; a null text equals the empty one
    QString why;
    // Checked before any output, so a refused text leaves no half-written attribute.
    if (ToXMLStringTool::failIfUnwritable(out, value, QStringLiteral("the setting '%1'").arg(QString::fromLatin1(name)),
                                          &why)) {
        MainUI::addLog(1, QStringLiteral("ERROR: %1; it is not saved.").arg(why));
        return;
    }
    out << " " << name << "='" << sharedXmlEscaper.toXML(value) << "'";
}

void ActionSettings::writeInt(WideOStream& out, const char* name, int value, int def) {
    if (value != def) out << " " << name << "='" << value << "'";
}

void ActionSettings::writeBool(WideOStream& out, const char* name, bool value, bool def) {
    if (value != def) out << " " << name << (value ? "='1'" : "='0'");
}

void ActionSettings::writeDouble(WideOStream& out, const char* name, double value, double def) {
    // Compared exactly, so 0.1 + 0.2 against a default of 0.3 is written.
    if (value != def) out << " " << name << "='" << value << "'";
}

bool ActionSettings::writeSecret(WideOStream& out, ActionItem* action, const char* name, const SecretText& value) {
    if (value.isEmpty()) return true;
    QString form;
    if (!value.storedForm(&form)) {
        MainUI::addLog(1, QStringLiteral("ERROR: %1: the setting '%2' cannot be protected and is not saved; save "
                                         "again once the key file can be used.")
                              .arg(QString::fromLatin1(action ? action->getTypeName() : "action"),
                                   QString::fromLatin1(name)));
        out.fail(QStringLiteral("the setting '%1' cannot be protected").arg(QString::fromLatin1(name)));
        // writeAll goes on with the remaining fields after this, but its own result stays false.
        return false;
    }
    out << " " << name << "='" << sharedXmlEscaper.toXML(form) << "'";
    return true;
}

void ActionSettings::endElement(WideOStream& out, ElementEnd end) {
    out << (end == LineBreak ? "/>\n" : "/>");
    sharedXmlEscaper.freeBuffer();
}

// The escaper's buffer is kept here; endElementAfterChildren releases it.
void ActionSettings::beginChildren(WideOStream& out, ElementEnd end) { out << (end == LineBreak ? ">\n" : ">"); }

void ActionSettings::endElementAfterChildren(WideOStream& out, const QString& name) {
    out << "</" << name << ">\n";
    sharedXmlEscaper.freeBuffer();
}

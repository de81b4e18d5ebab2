#include "ActionSettings.h"
#include "ActionItem.h"
#include "SecretStore.h"

ToXMLStringTool sharedXmlEscaper;

QString ActionSettings::readText(const XMLNode& node, const char16_t* name, const QString& def) {
    const char16_t* v = node.getAttribute(name, nullptr);
    return v ? QString::fromUtf16(v) : def;
}

int ActionSettings::readInt(const XMLNode& node, const char16_t* name, int def) {
    return xmltoi(node.getAttribute(name, nullptr), def);
}

bool ActionSettings::readBool(const XMLNode& node, const char16_t* name, bool def) {
    return xmltob(node.getAttribute(name, nullptr), def ? 1 : 0) != 0;
}

double ActionSettings::readDouble(const XMLNode& node, const char16_t* name, double def) {
    return xmltof(node.getAttribute(name, nullptr), def);
}

QString ActionSettings::readSecret(const XMLNode& node, const char16_t* name, const QString& def) {
    const char16_t* v = node.getAttribute(name, nullptr);
    if (!v) return def;
    return SecretStore::reveal(QString::fromUtf16(v));
}

void ActionSettings::beginElement(ActionItem* action, WideOStream& out, const QString& name) {
    action->saveAI(out, name, 2.08);
}

void ActionSettings::writeText(WideOStream& out, const char* name, const QString& value, const QString& def) {
    if (value == def) return;  // exact, case-sensitive; a null text equals the empty one
    out << " " << name << "='" << sharedXmlEscaper.toXML(value) << "'";
}

void ActionSettings::writeInt(WideOStream& out, const char* name, int value, int def) {
    if (value != def) out << " " << name << "='" << value << "'";
}

void ActionSettings::writeBool(WideOStream& out, const char* name, bool value, bool def) {
    if (value != def) out << " " << name << (value ? "='1'" : "='0'");
}

void ActionSettings::writeDouble(WideOStream& out, const char* name, double value, double def) {
    if (value != def) out << " " << name << "='" << value << "'";
}

void ActionSettings::writeSecret(WideOStream& out, const char* name, const QString& value, const QString& def) {
    if (value == def) return;
    out << " " << name << "='" << sharedXmlEscaper.toXML(SecretStore::protect(value)) << "'";
}

void ActionSettings::endElement(WideOStream& out) {
    out << "/>\n";
    sharedXmlEscaper.freeBuffer();
}

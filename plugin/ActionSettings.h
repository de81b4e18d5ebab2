#pragma once
#include "ActionItem.h"
#include "SecretText.h"
#include "SettingField.h"
#include "ToXMLStringTool.h"
#include "WideOStream.h"
#include "XMLNode.h"
#include <QString>
#include <vector>

// The one escaper through which every action's save writes its text attributes.
extern ToXMLStringTool sharedXmlEscaper;

// Reading an action's settings from its element, each with its default, and
// writing back only what differs from the default (texts compared exactly,
// case-sensitively). Secrets are written in the protected form of SecretStore
// and read in that form or in clear (documents saved before).
//
// With a report (readAll passes the action's), a number that is not one of
// its type, a port out of range (SettingsReport) and a secret that cannot be
// read are noted there, as is the text of each expanded setting; the value
// read is the same either way.
class ActionSettings {
public:
    static QString readText(const XMLNode& node, const char16_t* name, const QString& def = QString());
    static int readInt(const XMLNode& node, const char16_t* name, int def, SettingsReport* report = nullptr);
    static bool readBool(const XMLNode& node, const char16_t* name, bool def);
    static double readDouble(const XMLNode& node, const char16_t* name, double def, SettingsReport* report = nullptr);
    static SecretText readSecret(const XMLNode& node, const char16_t* name, SettingsReport* report = nullptr);

    // The element head through the host with the format version 2.08.
    static void beginElement(ActionItem* action, WideOStream& out, const QString& name);
    // A text holding a character that an XML document cannot hold is not
    // written: the error, naming the setting, is logged at level 1 and the
    // stream fails (WideOStream::fail), so that the document is kept.
    static void writeText(WideOStream& out, const char* name, const QString& value, const QString& def = QString());
    static void writeInt(WideOStream& out, const char* name, int value, int def);
    static void writeBool(WideOStream& out, const char* name, bool value, bool def);
    static void writeDouble(WideOStream& out, const char* name, double value, double def);
    // Writes the stored form of a secret that is not empty. When it cannot
    // be protected nothing is written: the error, naming the action and the
    // setting, is logged at level 1, the stream fails and false is returned.
    static bool writeSecret(WideOStream& out, ActionItem* action, const char* name, const SecretText& value);

    enum ElementEnd { LineBreak, NoLineBreak };
    // "/>\n" (or "/>" with NoLineBreak), and the escaper's buffer is released.
    static void endElement(WideOStream& out, ElementEnd end = LineBreak);
    // ">\n" (or ">") before child elements.
    static void beginChildren(WideOStream& out, ElementEnd end = LineBreak);
    // "</name>\n" after the children, and the escaper's buffer is released.
    static void endElementAfterChildren(WideOStream& out, const QString& name);

    // Every setting of `fields` from the element, in the list's order.
    template <class A>
    static void readAll(const XMLNode& node, A& action, const std::vector<SettingField<A>>& fields);
    // Every setting of `fields` that differs from its default, in the list's
    // order; false when a secret could not be written (logged).
    template <class A>
    static bool writeAll(WideOStream& out, A& action, const std::vector<SettingField<A>>& fields);

private:
    static const char16_t* utf16Name(const char* name, QString* holder);
};

template <class A>
void ActionSettings::readAll(const XMLNode& node, A& action, const std::vector<SettingField<A>>& fields) {
    QString holder;
    SettingsReport* report = &action.settingsReport;
    for (const SettingField<A>& f : fields) {
        const char16_t* name = utf16Name(f.name, &holder);
        switch (f.kind) {
        case SettingField<A>::Text: action.*f.textMember = readText(node, name, f.textDefault); break;
        case SettingField<A>::Secret: action.*f.secretMember = readSecret(node, name, report); break;
        case SettingField<A>::Int: action.*f.intMember = readInt(node, name, f.intDefault, report); break;
        case SettingField<A>::Bool: action.*f.boolMember = readBool(node, name, f.boolDefault); break;
        case SettingField<A>::Double: action.*f.doubleMember = readDouble(node, name, f.doubleDefault, report); break;
        }
        if (f.expands) {
            const char16_t* text = node.getAttribute(name, nullptr);
            report->expanded(holder, text ? QString::fromUtf16(text) : f.textDefault, f.wholeNumber);
        }
    }
}

template <class A>
bool ActionSettings::writeAll(WideOStream& out, A& action, const std::vector<SettingField<A>>& fields) {
    bool ok = true;
    for (const SettingField<A>& f : fields) {
        switch (f.kind) {
        case SettingField<A>::Text: writeText(out, f.name, action.*f.textMember, f.textDefault); break;
        case SettingField<A>::Secret: ok = writeSecret(out, &action, f.name, action.*f.secretMember) && ok; break;
        case SettingField<A>::Int: writeInt(out, f.name, action.*f.intMember, f.intDefault); break;
        case SettingField<A>::Bool: writeBool(out, f.name, action.*f.boolMember, f.boolDefault); break;
        case SettingField<A>::Double: writeDouble(out, f.name, action.*f.doubleMember, f.doubleDefault); break;
        }
    }
    return ok;
}

#pragma once
#include "SecretText.h"
#include <QString>

// One attribute of an action's settings element: its name, its type, the
// member of the action `A` that holds it and its default. An action lists
// its attributes once, in its save order, and ActionSettings reads and writes
// the whole list (the settings common to the remote actions, declared in
// RemoteAction, are listed with each action's own names and defaults). An
// integer or expanded setting named "port" or "...Port" is a TCP port, which
// the host holds to 1..65535 (SettingsReport).
template <class A>
class SettingField {
public:
    enum Kind { Text, Secret, Int, Bool, Double };

    static SettingField text(const char* name, QString A::*member, const QString& def = QString()) {
        SettingField f(name, Text);
        f.textMember = member;
        f.textDefault = def;
        return f;
    }
    // Secrets have the empty default.
    static SettingField secret(const char* name, SecretText A::*member) {
        SettingField f(name, Secret);
        f.secretMember = member;
        return f;
    }
    static SettingField integer(const char* name, int A::*member, int def) {
        SettingField f(name, Int);
        f.intMember = member;
        f.intDefault = def;
        return f;
    }
    static SettingField flag(const char* name, bool A::*member, bool def) {
        SettingField f(name, Bool);
        f.boolMember = member;
        f.boolDefault = def;
        return f;
    }
    static SettingField number(const char* name, double A::*member, double def) {
        SettingField f(name, Double);
        f.doubleMember = member;
        f.doubleDefault = def;
        return f;
    }

    // The same field, marked as one whose text the action expands (${NAME})
    // before use: a run that does not give every variable it names is
    // refused before it starts.
    SettingField expanded() const {
        SettingField f = *this;
        f.expands = true;
        return f;
    }
    // Expanded, then read as a whole number: a run whose text gives none is
    // refused before it starts.
    SettingField expandedWholeNumber() const {
        SettingField f = expanded();
        f.wholeNumber = true;
        return f;
    }

    const char* name;
    Kind kind;
    bool expands = false;
    bool wholeNumber = false;
    QString A::*textMember = nullptr;
    SecretText A::*secretMember = nullptr;
    int A::*intMember = nullptr;
    bool A::*boolMember = nullptr;
    double A::*doubleMember = nullptr;
    QString textDefault;
    int intDefault = 0;
    bool boolDefault = false;
    double doubleDefault = 0;

private:
    SettingField(const char* n, Kind k) : name(n), kind(k) {}
};

#pragma once
#include <QString>
#include <QStringList>
#include <vector>

class GlobalParameters;

// What reading an action's settings element found that the settings cannot
// mean as written, kept with the action so that the host refuses the action
// before anything runs. A setting named "port", or ending in "Port", holds a
// TCP port: 1 to 65535.
class SettingsReport {
public:
    // A value no use of the document can take: a number that is not one of
    // its type (`expected` says which), or a port out of range.
    void badValue(const QString& setting, const QString& text, const QString& expected);
    void unreadableSecret(const QString& setting);
    // A setting whose text the action expands before use (and with
    // wholeNumber reads as a whole number).
    void expanded(const QString& setting, const QString& text, bool wholeNumber = false);
    // An integer setting read as `value` from `text`: a bad value when it is
    // a port out of range.
    void readInteger(const QString& setting, const QString& text, int value);

    static bool isPortName(const QString& setting);

    // The first problem of the document itself (what an edit must refuse
    // too); empty when there is none.
    QString documentProblem() const;
    // The first problem of a run with this context: the document's, then a
    // secret that cannot be read, a variable that is not given, an expanded
    // port out of range or an expanded whole number that is none. Empty when there is none.
    QString runProblem(const GlobalParameters& context) const;

private:
    struct Expanded {
        QString setting;
        QString text;
        bool wholeNumber;
    };
    bool isExpanded(const QString& setting) const;

    QStringList bad;
    QStringList unreadable;
    std::vector<Expanded> expandedSettings;
};

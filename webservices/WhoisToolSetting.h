#pragma once
#include <QString>

// The user's whois tool: the value `whoisTool` of the user settings
// ("Vexo"/"Quorvane", native format: ~/.config/Vexo/Quorvane.conf, under
// XDG_CONFIG_HOME when set). It belongs to the user on this machine, not to
// a graph: every "InfoOnIP" action reads it, once per run.
class WhoisToolSetting {
public:
    // The stored path; the empty text when none is stored.
    static QString read();
    // Stores `path` as given (blanks included).
    static void write(const QString& path);
};

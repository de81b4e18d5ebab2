#pragma once
#include <QString>

class PluginRegistry;
class QScriptEngine;

// `quorvane script FILE.js`: evaluates a script in a script engine into which
// every loaded plug-in registered its script objects; print() writes its
// arguments to standard output.
class ScriptRunner {
public:
    explicit ScriptRunner(PluginRegistry* registry) : registry(registry) {}
    // 0 when the script ran to its end; 1 on an uncaught exception, which
    // goes to standard error with its file and line; 2 when the file cannot
    // be read.
    int run(const QString& file);

private:
    void registerPlugins(QScriptEngine* engine);

    PluginRegistry* registry;
};

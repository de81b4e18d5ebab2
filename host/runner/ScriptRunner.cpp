#include "ScriptRunner.h"
#include "PluginRegistry.h"
#include "QuorvanePluginInterface.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QPluginLoader>
#include <QScriptContext>
#include <QScriptEngine>
#include <cstdio>

namespace {

// The engine's own print() goes to the debug log (standard error); a
// script's output belongs on standard output. Arguments as the script's
// string conversion gives them, separated by a blank, then a line end.
QScriptValue printToStdout(QScriptContext* context, QScriptEngine* engine) {
    QStringList pieces;
    for (int i = 0; i < context->argumentCount(); ++i) pieces << context->argument(i).toString();
    std::fputs((pieces.join(QLatin1Char(' ')) + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
    return engine->undefinedValue();
}

}  // namespace

void ScriptRunner::registerPlugins(QScriptEngine* engine) {
    // The registry has loaded the plug-ins of these folders; a second loader
    // of a loaded library hands out the same plug-in object.
    QStringList seen;
    for (const QString& folder : registry->searchedFolders()) {
        QDir dir(folder);
        for (const QString& file : dir.entryList({QStringLiteral("*.so")}, QDir::Files, QDir::Name)) {
            const QString path = QFileInfo(dir.filePath(file)).canonicalFilePath();
            if (seen.contains(path)) continue;
            seen << path;
            QPluginLoader loader(path);
            if (loader.metaData().value(QStringLiteral("IID")).toString() != QLatin1String(QuorvanePluginInterface_iid))
                continue;
            if (auto* plugin = qobject_cast<QuorvanePluginInterface*>(loader.instance()))
                plugin->registerScriptObjects(engine);
        }
    }
}

int ScriptRunner::run(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "quorvane: cannot read the script '%s': %s\n", file.toUtf8().constData(),
                     f.errorString().toUtf8().constData());
        return 2;
    }
    const QString program = QString::fromUtf8(f.readAll());
    QScriptEngine engine;
    engine.globalObject().setProperty(QStringLiteral("print"), engine.newFunction(&printToStdout));
    registerPlugins(&engine);
    const QScriptValue result = engine.evaluate(program, file, 1);
    if (!engine.hasUncaughtException()) return 0;
    std::fprintf(stderr, "quorvane: %s:%d: uncaught exception: %s\n", file.toUtf8().constData(),
                 engine.uncaughtExceptionLineNumber(), result.toString().toUtf8().constData());
    return 1;
}

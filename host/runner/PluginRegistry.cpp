#include "PluginRegistry.h"
#include "ActionItem.h"
#include "QuorvanePluginInterface.h"
#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <QPluginLoader>

PluginRegistry::PluginRegistry() = default;

PluginRegistry::~PluginRegistry() {
    // Prototypes go before their loaders; destroying a loader does not unload
    // its plug-in, which stays until the process ends.
    prototypes.clear();
}

QStringList PluginRegistry::pluginFolders() {
    QByteArray env = qgetenv("QUORVANE_PLUGINS");
    if (!env.isEmpty()) return QString::fromLocal8Bit(env).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    QStringList dirs;
#ifdef QUORVANE_PLUGIN_DIR
    dirs << QStringLiteral(QUORVANE_PLUGIN_DIR);
#endif
    QString app = QCoreApplication::applicationDirPath();
    dirs << app + QStringLiteral("/../plugins") << app + QStringLiteral("/plugins");
    return dirs;
}

int PluginRegistry::loadAll() {
    int loaded = 0;
    QStringList seen;
    for (const QString& folder : pluginFolders()) {
        QDir dir(folder);
        if (!dir.exists()) continue;
        for (const QString& file : dir.entryList({QStringLiteral("*.so")}, QDir::Files, QDir::Name)) {
            QString path = QFileInfo(dir.filePath(file)).canonicalFilePath();
            if (seen.contains(path)) continue;
            seen << path;
            auto loader = std::make_unique<QPluginLoader>(path);
            if (loader->metaData().value(QStringLiteral("IID")).toString() != QLatin1String(QuorvanePluginInterface_iid))
                continue;
            QObject* instance = loader->instance();
            auto* plugin = qobject_cast<QuorvanePluginInterface*>(instance);
            if (!plugin) {
                notes << QStringLiteral("cannot load plug-in '%1': %2").arg(path, loader->errorString());
                continue;
            }
            ++loaded;
            for (int i = 0; i < 256; ++i) {
                ActionItem* a = plugin->createAction(i, 0);
                if (!a) continue;
                QString type = QString::fromLatin1(a->getTypeName());
                if (byType.contains(type)) {
                    notes << QStringLiteral("action type '%1' of '%2' is already known; ignored").arg(type, path);
                    delete a;
                    continue;
                }
                prototypes.emplace_back(a);
                byType.insert(type, a);
            }
            loaders.push_back(std::move(loader));
        }
    }
    return loaded;
}

ActionItem* PluginRegistry::prototype(const QString& typeName) const { return byType.value(typeName, nullptr); }

QStringList PluginRegistry::typeNames() const {
    QStringList l = byType.keys();
    l.sort();
    return l;
}

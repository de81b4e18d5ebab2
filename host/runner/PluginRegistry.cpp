/*
 * Finds plug-in libraries in a de-duplicated list of folders, filters them by interface id, and
 * asks each accepted one's factory for its actions. Those actions become prototypes, owned by one
 * vector and looked up by type name through a hash of plain pointers into it. Folder and file
 * order decide which plug-in wins a type name, so changing either can change which implementation
 * is used. Failures and refused duplicates become notes and do not stop the scan.
 */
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
    QStringList dirs;
    QString app = QCoreApplication::applicationDirPath();
    if (!app.isEmpty()) dirs << app << app + QStringLiteral("/plugins") << app + QStringLiteral("/../plugins");
#ifdef QUORVANE_PLUGIN_DIR
    dirs << QStringLiteral(QUORVANE_PLUGIN_DIR);
#endif
#ifdef QUORVANE_TEST_PLUGIN_DIR
    dirs << QStringLiteral(QUORVANE_TEST_PLUGIN_DIR);
#endif
    QByteArray env = qgetenv("QUORVANE_PLUGINS");
    dirs << QString::fromLocal8Bit(env).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // Cleaning makes different spellings compare equal: /opt/bin/../plugins and /opt/plugins give
    // one entry, at the earlier position.
    QStringList clean;
    for (const QString& d : dirs) {
        QString c = QDir::cleanPath(QDir(d).absolutePath());
        if (!clean.contains(c)) clean << c;
    }
    return clean;
}

int PluginRegistry::loadAll() {
    int loaded = 0;
    QStringList seen;
    const QStringList fromEnv =
        QString::fromLocal8Bit(qgetenv("QUORVANE_PLUGINS")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& f : fromEnv)
        if (!QDir(f).exists()) notes << QStringLiteral("WARNING: the folder '%1' of QUORVANE_PLUGINS does not exist").arg(f);
    searched = pluginFolders();
    for (const QString& folder : searched) {
        QDir dir(folder);
        if (!dir.exists()) continue;
        for (const QString& file : dir.entryList({QStringLiteral("*.so")}, QDir::Files, QDir::Name)) {
            // The canonical path resolves symbolic links, so a library reachable through two
            // folders is loaded once.
            QString path = QFileInfo(dir.filePath(file)).canonicalFilePath();
            if (seen.contains(path)) continue;
            seen << path;
            auto loader = std::make_unique<QPluginLoader>(path);
            // The metadata is read without loading the library, so an unrelated .so is passed over
            // with no note and none of its code run.
            if (loader->metaData().value(QStringLiteral("IID")).toString() != QLatin1String(QuorvanePluginInterface_iid))
                continue;
            QObject* instance = loader->instance();
            auto* plugin = qobject_cast<QuorvanePluginInterface*>(instance);
            // Covers both a library that failed to load, where instance is null, and a root object
            // that lacks the interface.
            if (!plugin) {
                notes << QStringLiteral("cannot load plug-in '%1': %2").arg(path, loader->errorString());
                continue;
            }
            ++loaded;
            // A null only skips that index, so gaps in a factory's numbering are allowed up to
            // 255.
            for (int i = 0; i < 256; ++i) {
                ActionItem* a = plugin->createAction(i, 0);
                if (!a) continue;
                // Taken before addPrototype, which deletes a refused action; the note below must
                // not touch it.
                QString type = QString::fromLatin1(a->getTypeName());
                if (!addPrototype(a))
                    notes << QStringLiteral("action type '%1' of '%2' is already known; ignored").arg(type, path);
            }
            loaders.push_back(std::move(loader));
        }
    }
    return loaded;
}

bool PluginRegistry::addPrototype(ActionItem* a) {
    std::unique_ptr<ActionItem> owned(a);
    QString type = QString::fromLatin1(a->getTypeName());
    if (byType.contains(type)) return false;
    byType.insert(type, a);
    prototypes.push_back(std::move(owned));
    return true;
}

ActionItem* PluginRegistry::prototype(const QString& typeName) const { return byType.value(typeName, nullptr); }

QStringList PluginRegistry::typeNames() const {
    // Hash keys come in no fixed order; sorting makes the list repeatable.
    QStringList l = byType.keys();
    l.sort();
    return l;
}

#pragma once
#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class ActionItem;
class QPluginLoader;

// Loads the plug-ins that implement the host's plug-in interface and keeps
// one prototype action per type name, made through each plug-in's factory.
class PluginRegistry {
public:
    PluginRegistry();
    ~PluginRegistry();
    // The folders looked in, in order: the runner's own folder and the
    // plug-in folders beside it, the build's plug-in folders, then those of
    // QUORVANE_PLUGINS (colon-separated). The first plug-in to offer a type
    // name keeps it.
    static QStringList pluginFolders();
    // Loads every plug-in found; returns the number loaded. Problems are in messages().
    int loadAll();
    // Adds a prototype of an action type (owned); false when the type is known.
    bool addPrototype(ActionItem* prototype);
    ActionItem* prototype(const QString& typeName) const;
    QStringList typeNames() const;
    // The folders loadAll() looked in.
    const QStringList& searchedFolders() const { return searched; }
    const QStringList& messages() const { return notes; }

private:
    std::vector<std::unique_ptr<QPluginLoader>> loaders;
    std::vector<std::unique_ptr<ActionItem>> prototypes;
    QHash<QString, ActionItem*> byType;
    QStringList searched;
    QStringList notes;
};

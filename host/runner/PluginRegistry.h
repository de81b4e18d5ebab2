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
    // Folders from QUORVANE_PLUGINS (colon-separated), else the build's
    // plug-in folder and the folders beside the runner.
    static QStringList pluginFolders();
    // Loads every plug-in found; returns the number loaded. Problems are in messages().
    int loadAll();
    ActionItem* prototype(const QString& typeName) const;
    QStringList typeNames() const;
    const QStringList& messages() const { return notes; }

private:
    std::vector<std::unique_ptr<QPluginLoader>> loaders;
    std::vector<std::unique_ptr<ActionItem>> prototypes;
    QHash<QString, ActionItem*> byType;
    QStringList notes;
};

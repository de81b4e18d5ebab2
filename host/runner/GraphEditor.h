#pragma once
#include "EditorHost.h"
#include "GraphDocumentText.h"
#include "GraphRunner.h"
#include <QHash>
#include <QList>
#include <QString>
#include <memory>

class ActionItem;
class PluginRegistry;
class UpdateClassWidget;
class QWidget;

// `quorvane edit`: shows one action's property panel in a window and, when
// the panel changed a setting, writes the action's element back into the
// document; nothing else of the document changes.
class GraphEditor {
public:
    explicit GraphEditor(PluginRegistry* registry);
    ~GraphEditor();

    // Loads the document and its actions; `inputs` naming the node give the
    // columns its chooser offers. False with error() set.
    bool open(const QString& graphPath, const QString& node, const QList<GraphRunner::PinRef>& inputs,
              const QHash<QString, QString>& variables);
    // Shows the panel until the window is closed (or, with closeAfterMs >= 0,
    // that many milliseconds have passed); the panel's pending values are
    // committed first. With a screenshot path the rendered window is saved
    // there just before it closes. Then writes the document back when modified.
    // Returns the exit status: 0 done, 2 a failure (see error()).
    int exec(int closeAfterMs, const QString& screenshotPath);
    // Writes the edited action's element into the document (when modified).
    bool writeBack();

    EditorHost host;
    ActionItem* action() const { return edited; }
    const QString& error() const { return err; }

private:
    bool fail(const QString& why);
    PluginRegistry* registry;
    std::unique_ptr<GraphRunner> runner;
    GraphDocumentText document;
    QString path;
    QString nodeId;
    int childIndex = -1;
    ActionItem* edited = nullptr;
    QString err;
};

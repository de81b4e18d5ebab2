/*
 * Declares a Qt plug-in that creates actions by index in its source file, while script
 * registration does nothing, the version is fixed and the spare entries answer with zero or null.
 */
#pragma once
#include "QuorvanePluginInterface.h"
#include <QObject>

// A plug-in that offers the test-only actions to the runner.
class TestActionsPlugin : public QObject, public QuorvanePluginInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "QuorvanePluginInterface/1.0")
    Q_INTERFACES(QuorvanePluginInterface)
public:
    ActionItem* createAction(int index, int flags) override;
    void registerScriptObjects(QScriptEngine*) override {}
    double version() override { return 1.0; }
    int nullEntry4() override { return 0; }
    int nullEntry5() override { return 0; }
    void* nullEntry6(XMLNode) override { return nullptr; }
};

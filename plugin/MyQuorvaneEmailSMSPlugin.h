#pragma once
#include "QuorvanePluginInterface.h"
#include <QObject>

// The plug-in object: the library's action factory and script registration.
class MyQuorvaneEmailSMSPlugin : public QObject, public QuorvanePluginInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "QuorvanePluginInterface/1.0")
    Q_INTERFACES(QuorvanePluginInterface)
public:
    MyQuorvaneEmailSMSPlugin() : QObject(nullptr) {}
    // The action of palette index 0 to 12, made from an empty settings node
    // and no run context; null for any other index. flags is not used.
    ActionItem* createAction(int index, int flags) override;
    void registerScriptObjects(QScriptEngine* engine) override;
    double version() override { return 4.2; }
    int nullEntry4() override { return 0; }
    int nullEntry5() override { return 0; }
    void* nullEntry6(XMLNode node) override;
};

#pragma once
#include "XMLNode.h"
#include <QtPlugin>

class ActionItem;
class QScriptEngine;

// The host's plug-in interface, in slot order.
class QuorvanePluginInterface {
public:
    virtual ~QuorvanePluginInterface() = default;
    // The action of a palette index (null above the last); flags are the host's.
    virtual ActionItem* createAction(int index, int flags) = 0;
    virtual void registerScriptObjects(QScriptEngine* engine) = 0;
    virtual double version() = 0;
    virtual int nullEntry4() = 0;
    virtual int nullEntry5() = 0;
    virtual void* nullEntry6(XMLNode node) = 0;
};

#define QuorvanePluginInterface_iid "QuorvanePluginInterface/1.0"
Q_DECLARE_INTERFACE(QuorvanePluginInterface, QuorvanePluginInterface_iid)

#pragma once
#include "ActionItem.h"
#include "RowBuffer.h"
#include <QVector>

// A test-only action with two input pins, reading its second pin whole on
// the first step and keeping the rows, as an action with a table of
// attachments does: each row of pin 0 comes out with ATTACHED, the texts of
// every pin-1 row's first cell joined by "|".
class TestAttachAction : public ActionItem {
public:
    TestAttachAction(XMLNode node, GlobalParameters* context);
    const char* getTypeName() override { return "TestAttach"; }
    bool prepareRun() override;
    StepFunction setComputeStep() override;
    ActionItem* newInstance(XMLNode node, GlobalParameters* context) override;

private:
    static bool computeStep(ActionItem* self);
    bool started = false;
    QVector<OneRow*> attached;  // the runner's rows, kept for the whole run
    RowBuffer rowBuffer{0};
};

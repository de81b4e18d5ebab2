#include "TestAttachAction.h"
#include "HostFunctions.h"

TestAttachAction::TestAttachAction(XMLNode node, GlobalParameters* context) : ActionItem(node, context) {
    nInputPins = 2;
}

bool TestAttachAction::prepareRun() {
    started = false;
    attached.clear();
    return false;
}

ActionItem::StepFunction TestAttachAction::setComputeStep() {
    stepFunction = &TestAttachAction::computeStep;
    return stepFunction;
}

ActionItem* TestAttachAction::newInstance(XMLNode node, GlobalParameters* context) {
    return new (std::nothrow) TestAttachAction(node, context);
}

bool TestAttachAction::computeStep(ActionItem* self) {
    auto* a = static_cast<TestAttachAction*>(self);
    if (!a->started) {
        a->started = true;
        while (OneRow* r = a->getNextRowFromInPin(1)) a->attached << r;
    }
    OneRow* in = a->getNextRowFromInPin(0);
    if (!in) {
        a->close();
        return true;
    }
    QStringList texts;
    for (OneRow* r : a->attached) texts << r->colAsString(0);
    OneRow* out = a->getOutputRowForOutputPin(0);
    const int n = in->getNumberOfColumns();
    out->copyFrom(*in);
    out->setNumberOfColumns(n + 1);
    out->setColName(n, QStringLiteral("ATTACHED"));
    a->rowBuffer.reset();
    out->getAllColForWrite()[n] = bytesFromQString(&a->rowBuffer, texts.join(QLatin1Char('|')));
    a->setRowReadyForOutput(0);
    return false;
}

/*
 * Runs on the shared row step: the first-row set-up drains pin 1 into one joined text, and each
 * row of pin 0 is then published with that text beside its own cells.
 */
#include "TestAttachAction.h"
#include "HostFunctions.h"

TestAttachAction::TestAttachAction(XMLNode node, GlobalParameters* context) : RemoteAction(node, context, 2, 2) {
    nInputPins = 2;
}

const RemoteAction::StepRules& TestAttachAction::stepRules() {
    static const StepRules rules = [] {
        StepRules r = StepRules::query();
        r.noRemote = StepRules::NoRemoteIgnored;
        return r;
    }();
    return rules;
}

bool TestAttachAction::prepareRun() {
    resetRunState();
    attached.clear();
    return false;
}

ActionItem::StepFunction TestAttachAction::setComputeStep() {
    stepFunction = &RowStep<TestAttachAction>::step;
    return stepFunction;
}

ActionItem* TestAttachAction::newInstance(XMLNode node, GlobalParameters* context) {
    return new (std::nothrow) TestAttachAction(node, context);
}

bool TestAttachAction::setUpColumns(const OneRow* in) {
    setupOutputColumns(in, {{QStringLiteral("ATTACHED"), false}});
    return true;
}

bool TestAttachAction::setUpFirstRow(const OneRow*) {
    QStringList texts;
    while (OneRow* r = getNextRowFromInPin(1)) texts << r->colAsString(0);
    attached = texts.join(QLatin1Char('|'));
    return true;
}

bool TestAttachAction::publishRow(const OneRow* in, RowKind) {
    publish(in, {bytesFromQString(&rowBuffer, attached)});
    return true;
}

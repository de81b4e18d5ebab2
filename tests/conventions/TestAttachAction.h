#pragma once
#include "RemoteAction.h"
#include "RowStep.h"
#include <QString>

// A test-only action on the step frame with two input pins, reading its second
// pin whole at the first-row set-up, as an action with a table of attachments
// does: each row of pin 0 comes out with ATTACHED, the texts of every pin-1
// row's first cell joined by "|".
class TestAttachAction : public RemoteAction {
public:
    TestAttachAction(XMLNode node, GlobalParameters* context);
    const char* getTypeName() override { return "TestAttach"; }
    bool prepareRun() override;
    StepFunction setComputeStep() override;
    ActionItem* newInstance(XMLNode node, GlobalParameters* context) override;

private:
    friend class RowStep<TestAttachAction>;
    static const StepRules& stepRules();
    const RetryScheme& retryScheme() const { return scheme; }
    bool setUpColumns(const OneRow* in);
    bool setUpFirstRow(const OneRow* in);
    Attempt request(const OneRow*) { return Attempt::Done; }
    bool publishRow(const OneRow* in, RowKind kind);

    RetryScheme scheme;
    QString attached;
};

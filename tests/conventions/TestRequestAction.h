#pragma once
#include "RemoteAction.h"

// A test-only action built on the shared conventions: it "sends" one request
// per row, which fails transiently as many times as the row's failure column
// says (a negative count is a permanent failure), with the retry pauses,
// give-up modes, throttle, row selection and no-remote rule of every action.
// Output: the input columns, TEST_STATUS and TEST_ATTEMPTS.
class TestRequestAction : public RemoteAction {
public:
    TestRequestAction(XMLNode node, GlobalParameters* context);

    const char* getTypeName() override { return "TestRequest"; }
    QString getDescription() override { return QStringLiteral("Test request with retries"); }
    QStringList getKeywords() override { return {QStringLiteral("out"), QStringLiteral("test")}; }
    void save(WideOStream& out, QString name) override;
    bool prepareRun() override;
    char close() override;
    StepFunction setComputeStep() override;
    ActionItem* newInstance(XMLNode node, GlobalParameters* context) override;

    // Settings.
    QString recipientCol;
    QString failCol;
    QString password;
    int nMaxRetry;
    int wait;
    bool noAbort;
    double maxTroughput;
    bool writeAllRows;
    QString testCol;
    QString testValue;

    int requestsMade = 0;  // over the action's life, for tests
    int closeCalls = 0;

private:
    static bool computeStep(ActionItem* self);
    bool step();
    bool columnsReady = false;
    int recipientIndex = -1;
    int failIndex = -1;
    int32_t attemptsField = 0;
};

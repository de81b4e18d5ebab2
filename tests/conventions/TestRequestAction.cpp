#include "TestRequestAction.h"
#include "ActionSettings.h"
#include "MainUI.h"
#include "SharedHelpers.h"
#include "StatusCells.h"

TestRequestAction::TestRequestAction(XMLNode node, GlobalParameters* context)
    : RemoteAction(node, context, 2, 2) {
    recipientCol = ActionSettings::readText(node, u"recipientCol", QStringLiteral("recipient"));
    failCol = ActionSettings::readText(node, u"failCol");
    password = ActionSettings::readSecret(node, u"password");
    nMaxRetry = ActionSettings::readInt(node, u"nMaxRetry", 3);
    wait = ActionSettings::readInt(node, u"wait", 1);
    noAbort = ActionSettings::readBool(node, u"noAbort", false);
    maxTroughput = ActionSettings::readDouble(node, u"maxTroughput", 0.0);
    writeAllRows = ActionSettings::readBool(node, u"writeAllRows", true);
    testCol = ActionSettings::readText(node, u"testCol");
    testValue = ActionSettings::readText(node, u"testValue");
}

void TestRequestAction::save(WideOStream& out, QString name) {
    ActionSettings::beginElement(this, out, name);
    ActionSettings::writeText(out, "recipientCol", recipientCol, QStringLiteral("recipient"));
    ActionSettings::writeText(out, "failCol", failCol);
    ActionSettings::writeSecret(out, "password", password);
    ActionSettings::writeInt(out, "nMaxRetry", nMaxRetry, 3);
    ActionSettings::writeInt(out, "wait", wait, 1);
    ActionSettings::writeBool(out, "noAbort", noAbort, false);
    ActionSettings::writeDouble(out, "maxTroughput", maxTroughput, 0.0);
    ActionSettings::writeBool(out, "writeAllRows", writeAllRows, true);
    ActionSettings::writeText(out, "testCol", testCol);
    ActionSettings::writeText(out, "testValue", testValue);
    ActionSettings::endElement(out);
}

bool TestRequestAction::prepareRun() {
    resetRunState(maxTroughput, wait);
    columnsReady = false;
    recipientIndex = failIndex = -1;
    return false;
}

char TestRequestAction::close() {
    ActionItem::close();
    ++closeCalls;
    rowBuffer.deepReset(0);
    return 0;
}

ActionItem::StepFunction TestRequestAction::setComputeStep() {
    stepFunction = &TestRequestAction::computeStep;
    return stepFunction;
}

ActionItem* TestRequestAction::newInstance(XMLNode node, GlobalParameters* context) {
    return new (std::nothrow) TestRequestAction(node, context);
}

bool TestRequestAction::computeStep(ActionItem* self) { return static_cast<TestRequestAction*>(self)->step(); }

bool TestRequestAction::step() {
    OneRow* in = getNextRowFromInPin(0);
    if (!in) {
        close();
        return true;
    }
    if (!columnsReady) {
        setupOutputColumns(in, {{QStringLiteral("TEST_STATUS"), false, nullptr},
                                {QStringLiteral("TEST_ATTEMPTS"), true, &attemptsField}});
        columnsReady = true;
    }
    attemptsField = 0;
    if (testColumnIndex >= 0 && rowIsSkipped(in, testValue)) {
        publish(in, {StatusCells::skipped()});
        ++rowCounter;
        return false;
    }
    if (abortAll) {
        publish(in, {StatusCells::connectionError()});
        return false;
    }
    if (globalParameters && globalParameters->noRemoteWork) {
        publish(in, {StatusCells::skipped()});
        return false;
    }
    if (firstRow) {
        recipientIndex = findColumnOrFail(in, recipientCol, this);
        if (recipientIndex < 0) return true;
        failIndex = findColumnOrWarn(in, failCol, this);
        if (!setupRowSelection(in, writeAllRows, testCol, QStringLiteral("\nERROR TestRequest: cannot find column '")))
            return true;
        startThrottle();
        firstRow = false;
        if (rowIsSkipped(in, testValue)) {
            publish(in, {StatusCells::skipped()});
            ++rowCounter;
            return false;
        }
    }

    const qint64 failures = failIndex >= 0 ? in->colAsKey(failIndex) : 0;
    char* status = StatusCells::ok();
    RetryScheme scheme;
    scheme.nMaxRetry = nMaxRetry;
    scheme.wait = wait;
    scheme.continueMode = noAbort;
    scheme.retryWarning = QStringLiteral(
        "WARNING: test request %1 failed (still %2 attempt(s) before aborting)...Waiting %3 seconds before attempting again...");
    scheme.giveUpContinue =
        QStringLiteral("WARNING: test request %1 (to '%2') failed.\nSending remaining rows with status=CONNECTION ERROR.\n");
    scheme.giveUpStop = QStringLiteral("ERROR: test request %1 (to '%2') failed.\n");
    RetryOutcome outcome = runWithRetries(scheme, in->colAsString(recipientIndex), [&] {
        ++requestsMade;
        ++attemptsField;
        if (failures < 0) {
            status = StatusCells::error();
            return false;
        }
        if (attemptsField <= failures) {
            warn(QStringLiteral("WARNING: test request %1 did not get through.").arg(rowCounter + 1));
            return true;
        }
        return false;
    });
    if (outcome == RetryOutcome::Stopped) return true;
    if (outcome == RetryOutcome::GaveUp) {
        publish(in, {StatusCells::connectionError()});
        return false;
    }
    publish(in, {status});
    ++rowCounter;
    applyThrottle();
    return false;
}

#pragma once
#include "RemoteAction.h"
#include "RowStep.h"
#include "SecretText.h"
#include "SettingField.h"
#include <vector>

// A test-only action on the shared step frame: it "sends" one request per
// row, which fails transiently as many times as the row's failure column says
// (-1: a permanent failure, -2: a fatal one), with the retry pauses, give-up
// modes, throttle, row selection and no-remote rule of every action.
// `style` picks the variation: 0 a sending action, 1 one with the SMPP retry
// scheme, 2 a web service (row filter, exhausted rows repeat the cells,
// parallel clones, and `resultsCol` output rows per input row), 3 an action
// with its own retry scheme (a failed row is tried once more on a new
// connection, which is renewed every `intervalDisconnect` rows), 4 a query
// (no selection, no throttle, the set-up before the no-remote rule).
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
    int canRunInParallel(QString, bool* canRun) override;

    enum Style { Sending = 0, Smpp = 1, WebService = 2, OwnRetries = 3, Query = 4 };

    // Settings besides the common ones.
    QString recipientCol;
    QString failCol;
    QString resultsCol;
    SecretText password;
    int style = Sending;
    int intervalDisconnect = 0;

    int requestsMade = 0;  // over the action's life, for tests
    int closeCalls = 0;
    int connects = 0;

private:
    friend class RowStep<TestRequestAction>;
    static const std::vector<SettingField<TestRequestAction>>& settingFields();
    const StepRules& stepRules() const;
    const RetryScheme& retryScheme() const;
    bool setUpColumns(const OneRow* in);
    bool setUpFirstRow(const OneRow* in);
    void takeOverFromMaster(const TestRequestAction& master);
    bool isEmptyInput(const OneRow* in);
    QString rowKey(const OneRow* in) const;
    Attempt request(const OneRow* in);
    RowKind requestRow(const OneRow* in);
    bool publishRow(const OneRow* in, RowKind kind);
    bool nextResultRow();

    RetryScheme scheme;
    int recipientIndex = -1;
    int failIndex = -1;
    int resultsIndex = -1;
    char* status = nullptr;
    int32_t attemptsField = 0;
    quint64 attemptsRow = ~quint64(0);  // the row whose attempts attemptsField counts
    const OneRow* resultsOf = nullptr;  // the input row whose result rows are still to come
    int resultsLeft = 0;
    bool connected = false;
};

#pragma once
// "TcpIPSendTable": passes every row of pin 0 on unchanged and streams the
// rows (all, or those whose test cell equals the test value; all columns, or
// the listed ones) to receivers in other graphs. One destination from the
// settings, or one per row of the table on pin 1, each row of pin 0 going to
// the destination whose key equals its selection cell. The step packs rows
// into each destination's current block; SendTablePipeline compresses and
// writes them.
#include "ActionItem.h"
#include "RowPacker.h"
#include "RunThreadLogName.h"
#include "SendTablePipeline.h"
#include "SettingField.h"
#include "StreamDescription.h"
#include "TableStreamListener.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class SendTableDestination;

class ActionSendTable : public ActionItem, public TableStreamListener {
public:
    ActionSendTable(XMLNode node, GlobalParameters* context);
    ~ActionSendTable() override;

    const char* getTypeName() override { return "TcpIPSendTable"; }
    UpdateClassWidget* createInterface(QWidget* parent) override;
    QPixmap* getIcon(double size) override;
    QString getDescription() override;
    void showHelp() override;
    QStringList getKeywords() override;
    void save(WideOStream& out, QString name) override;
    bool prepareRun() override;
    char close() override;
    StepFunction setComputeStep() override;
    void wakeAll() override;
    ActionItem* newInstance(XMLNode node, GlobalParameters* context) override;

    // TableStreamListener: reports of the sending threads.
    void log(int level, const QString& text) override;
    void runFailed() override;

    // Settings.
    QString server;
    QString port = QStringLiteral("3996");
    QString selectionCol = QStringLiteral("partition");
    QString destinationCol = QStringLiteral("destination");
    QString portCol = QStringLiteral("port");
    QString valueCol = QStringLiteral("value");
    int connectionTimeOut = 500000;
    int writeTimeOut = 50000;
    int nMaxRetry = 5;  // kept and saved; no effect on a run
    int wait = 10;      // kept and saved; no effect on a run
    int nBuffer = 10;
    int nThread = -1;
    int bufferSize = 1;
    bool oneDestination = false;
    bool writeAllColumns = true;
    bool writeAllRows = true;
    bool checkNameCollision = true;  // kept and saved; no effect on a run
    QStringList columns;
    QString testCol;
    QString testValue;
    int algoC = 0;

private:
    static bool step(ActionItem* self);
    static const std::vector<SettingField<ActionSendTable>>& settingFields();
    bool computeStep();
    bool endOfInput();
    // First routed row, or the columns of a table without one (rowHasCells
    // false): destinations, packer, pool and threads. False when the run ended.
    // earlyFailure (or a listed column the row lacks) fails the run once the
    // destinations were described and cut, so that no receiver waits for ever.
    bool setUp(const OneRow* row, bool rowHasCells, const QString& earlyFailure);
    static QString tooSmall(int32_t rowSize);
    bool buildSingleDestination();
    bool buildTableDestinations(const OneRow* row);
    SendTableDestination* destinationOf(const OneRow* row) const;
    // True when the run must end.
    bool appendRow(SendTableDestination* d, const OneRow* row);
    void handOn(SendTableDestination* d);
    bool failRun(const QString& text);
    // Fails the run once every destination has been described and closed
    // without the end marker; true, as failRun.
    bool failAfterDescribing(const QString& text);
    std::vector<SendTableDestination*> allDestinations() const;
    bool running() const;

    bool firstRowPending = true;
    int selectionColumnIndex = -1;
    int testColumnIndex = -1;
    int threadCount = 1;
    int32_t blockSize = 1048576;
    bool integerKeys = false;
    std::map<QString, std::unique_ptr<SendTableDestination>> destinationsByText;
    std::map<int32_t, std::unique_ptr<SendTableDestination>> destinationsByInteger;
    std::unique_ptr<SendTableDestination> singleDestination;
    RowPacker packer;
    SendTablePipeline pipeline;
    RunThreadLogName logName;
};

#pragma once
// "TcpIPReceiveTable": listens on a port for "TcpIPSendTable" senders
// (emitters) and outputs their rows, one output row per step, each cell
// pointing into a received block. The first emitter that describes its
// columns fixes the output; every later one must send the same columns in
// the same mode. Blocks of several emitters are taken in rotation, one block
// each. An emitter whose stream breaks off before its end marker (its sender
// stopped, failed or died) ends the run in error once the rows that did
// arrive are out: part of a table never passes for the whole. In debug mode the rows of the input pin pass through and nothing is
// received.
//
// Threads: the step, the listener (onAccept) and one TableReceiverThread
// per accepted connection. threadListMutex guards appending to the thread
// list and the first-emitter hand-over; the step reads the list without it.
#include "ActionItem.h"
#include "RowUnpacker.h"
#include "RunThreadLogName.h"
#include "SettingField.h"
#include "StreamDescription.h"
#include "TableReceiverOwner.h"
#include "TcpListenerOwner.h"
#include "TcpListenerThread.h"
#include "WakeEvent.h"

#include <QMutex>
#include <QSemaphore>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class TableReceiverThread;
struct ReceivedBlock;

class ActionReceiveTable : public ActionItem, public TableReceiverOwner, public TcpListenerOwner {
public:
    ActionReceiveTable(XMLNode node, GlobalParameters* context);
    ~ActionReceiveTable() override;

    const char* getTypeName() override { return "TcpIPReceiveTable"; }
    UpdateClassWidget* createInterface(QWidget* parent) override;
    QPixmap* getIcon(double size) override;
    QString getDescription() override;
    void showHelp() override;
    QStringList getTags() override;
    QStringList getKeywords() override;
    void save(WideOStream& out, QString name) override;
    bool prepareRun() override;
    char close() override;
    StepFunction setComputeStep() override;
    void wakeAll() override;
    ActionItem* newInstance(XMLNode node, GlobalParameters* context) override;

    // Connections accepted in one run at most; further ones are refused.
    static constexpr int maxConnections = 4096;

    // Settings.
    QString port = QStringLiteral("3996");
    QString nBuffer = QStringLiteral("10");
    QString minNumberOfConnection = QStringLiteral("1");
    int readTimeOut = 60000;  // kept and saved; no effect on a run
    // Longest silence of a new connection before its meta-data frame: a
    // port probe holds the listener no longer than this.
    int connectionTimeOut = 60000;
    int moreConnectionTimeOut = 2000;
    bool debug = false;
    bool limitToOne = true;

    // TableStreamListener / TableReceiverOwner, on the connection threads.
    void log(int level, const QString& text) override;
    void runFailed() override;
    void emitterSettled(TableReceiverThread* thread) override;
    // TcpListenerOwner, on the listener thread.
    void onAccept(int socket) override;
    void onAcceptLoopFailed(const QString& text) override;
    void onListenerMessage(int level, const QString& text) override;

private:
    enum NextBlock { WaitForWakeUp = 0, WaitAtMostASecond = 1, Ready = 2 };

    static bool step(ActionItem* self);
    static const std::vector<SettingField<ActionReceiveTable>>& settingFields();
    bool computeStep();
    bool startListener();
    // Ready with *block set, or Ready with null at the end of the stream, and
    // once an emitter's stream was cut short and its blocks are out (the
    // error then logged and the run failed).
    NextBlock nextBlock(ReceivedBlock** block);
    bool running() const;
    bool fail(const QString& text);
    void releaseRun();

    TcpListenerThread listener{this};
    QMutex threadListMutex;
    // Appended by the listener under the mutex and read by the step without
    // it: the slots never move, and the count is published after the slot.
    std::unique_ptr<std::atomic<TableReceiverThread*>[]> threads;
    std::atomic<int> threadCount{0};
    QSemaphore handOver{0};
    // The connection whose meta-data the listener waits for, null otherwise.
    std::atomic<TableReceiverThread*> pendingFirst{nullptr};
    // Listener thread, under the mutex: a first emitter has described its columns.
    bool firstDescribed = false;
    std::atomic<bool> closing{false};
    // The first emitter's columns and mode, which later emitters must match.
    StreamDescription firstDescription;
    uint8_t streamMode = 0;
    RowUnpacker unpacker;
    int bufferCount = 10;
    int minConnections = 1;
    bool listening = false;

    ReceivedBlock* currentBlock = nullptr;
    int lastThread = -1;
    int64_t deadline = 0;
    char* cursor = nullptr;
    char* blockEnd = nullptr;
    std::unique_ptr<WakeEvent> mainEvent;
    RunThreadLogName logName;
};

#pragma once
#include "CsvReader.h"
#include "CsvWriter.h"
#include "GlobalParameters.h"
#include "OwnedRow.h"
#include "ParallelGroup.h"
#include "PinIO.h"
#include "Port.h"
#include "RowReorder.h"
#include "XMLNode.h"
#include <QHash>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class ActionItem;
class PluginRegistry;
class QFileInfo;

// Runs a graph of actions: one thread per action instance, rows handed from
// an output pin to the input pins linked to it through a Port. A published
// row is copied when the step that published it returns; the producer's step
// runs again only after every consumer of that row has asked for its next row.
//
// An action that can run in parallel runs as a master and clones, each on
// its own thread: every row of pin 0 goes to one of them, whichever asks
// first, and their output rows come out in the order of the input rows.
class GraphRunner {
public:
    struct PinRef { QString action; int pin = 0; QString file; };

    explicit GraphRunner(PluginRegistry* registry);
    ~GraphRunner();

    // The run context of every action; defaultThreadCount is the number of
    // threads of an action that can run in parallel (1: no clones).
    GlobalParameters context;

    // Builds the actions and links of a graph document. False with error() set
    // (naming the line) for a bad document.
    bool load(const QString& graphPath);
    bool addInput(const PinRef& ref);
    bool addOutput(const PinRef& ref);
    // The number of threads of one action, in place of defaultThreadCount.
    bool setThreads(const QString& node, int threads);
    // Checks what only the whole command line shows (at most one output on
    // standard output) and makes the clones. run() does it when not done.
    bool prepare();
    // Runs to the end, once; returns the exit status: 0 clean, 1 an action ended in
    // error or the run was stopped, 2 prepare() failed.
    int run();
    // Ends the run: run state no longer 2, then every action is woken (any thread).
    void requestStop();
    bool stopRequested() const { return stopFlag.load(); }
    const QString& error() const { return err; }
    // The master action of a node, null when there is none of that name.
    ActionItem* action(const QString& node) const;
    // The number of instances (master and clones) of a node after prepare().
    int instanceCount(const QString& node) const;

private:
    struct Node;
    struct Sink {
        // Written by one thread only: the action's, or for an action run in
        // parallel the merger's; read by others once those have ended.
        std::unique_ptr<CsvWriter> csv;
        QString path;      // where the table goes
        QString tempPath;  // where it is written until the end, empty when written in place
    };
    struct Output {
        std::unique_ptr<Port> port;
        std::vector<Sink> sinks;
        bool linked = false;
    };
    struct InputPin {
        Port* port = nullptr;
        Port::Reader* reader = nullptr;
        std::unique_ptr<CsvReader> csv;
        OwnedRow csvRow;
        QString source;  // for messages
        Node* producer = nullptr;  // linked: the action whose output pin feeds it
        int producerPin = 0;
        std::deque<std::unique_ptr<OwnedRow>> kept;  // pins above 0 keep their rows
        bool exhausted = false;
        // Pin 0: rows taken while the other pins were read, handed out first.
        std::deque<std::unique_ptr<OwnedRow>> queued;
        std::unique_ptr<OwnedRow> current;
        bool ended = false;  // the source ended while the other pins were read
    };
    struct Instance : PinIO {
        // fsync of the files of the node's outputs (and their folders).
        bool syncOutputs(ActionItem* action) override;
        GraphRunner* runner = nullptr;
        Node* node = nullptr;
        ActionItem* action = nullptr;
        std::unique_ptr<ActionItem> ownedClone;
        int index = 0;  // 0 the master
        ParallelGroup group;
        QString logName;
        std::vector<size_t> cursor;      // per input pin, into its kept rows
        std::unique_ptr<OwnedRow> row;   // run in parallel: this instance's copy of its pin-0 row
        uint64_t seq = 0;                // the pin-0 row taken last, from 1 (0: none yet)
        bool open = false;               // ... and not yet done with (run in parallel: not reported done)
        bool published = false;          // ... and a row was published for it
        OneRow* nextRow(ActionItem* action, int pin) override;
        const OneRow* inputColumns(ActionItem* action, int pin) override;
    };
    struct Node {
        std::unique_ptr<ActionItem> action;
        QString id;
        int line = 0;
        int threads = 0;  // 0: the context's default
        std::vector<std::unique_ptr<Instance>> instances;
        std::vector<std::unique_ptr<InputPin>> inputs;
        std::vector<Output> outputs;
        bool drained = false;  // pins above 0 have been read whole
        // Run in parallel.
        std::mutex inputLock;
        std::condition_variable inputWake;
        bool masterReady = false;  // the master has released its group's masterReady
        bool masterEnded = false;
        int active = 0;            // instances still running, under inputLock
        std::unique_ptr<RowReorder> reorder;
        // Pin-0 rows whose step the end of the run cut short, and rows that
        // were done but could not be written (under inputLock).
        std::vector<uint64_t> unfinished, unwritten;
        bool parallel() const { return instances.size() > 1; }
    };

    bool loadActions(const XMLNode& root);
    bool loadLinks(const XMLNode& root);
    // "file:line: message" for the graph document.
    bool failAt(int line, const QString& message);
    bool fail(const QString& message);
    bool claimPath(const QString& canonical, const QString& what);
    // The beside-files of the output `target` left by runs that never ended
    // (a kill, a power loss) are moved to visible names beside it, each
    // logged; empty ones are removed.
    void recoverBesideFiles(const QFileInfo& target);
    bool makeInstances(Node& node);

    OneRow* nextRowAlone(Instance& ins, int pin);
    OneRow* nextRowShared(Instance& ins, int pin);
    OneRow* takePin0(Node& node);
    OneRow* pullLive(Node& node, InputPin& in);
    // Reads every input pin but pin 0 to its end (keeping copies), taking
    // pin 0's rows aside meanwhile.
    void drainOtherPins(Node& node);
    void runInstance(Instance& ins);
    void runMerger(Node& node);
    void noteMasterReady(Node& node);
    bool waitPortsFree(Node& node);
    void deliver(Instance& ins);
    // Writes a row of pin-0 row `seq` to the output's files; the first
    // write that fails ends the run in error.
    void writeSinks(Node& node, Output& output, const OneRow& row, uint64_t seq);
    // An error of the runner's on an action's behalf, from any thread.
    void failNode(Node& node);
    void finishInstance(Instance& ins);
    // After the run: names the rows of each action that a stop or an error
    // left without their output.
    void logMissingRows();
    void endOutputs(Node& node);
    void leaveInputs(Node& node);
    // Runs f; an exception escaping it is logged as an error of the action.
    template <class F>
    bool guarded(Instance& ins, F f);
    void failAction(ActionItem* a, const QString& message);
    void wakeEverything();
    void finishSinks(Node& node, bool* anyError);
    bool running() const;
    bool hasCycle() const;
    Node* findNode(const QString& id) const;

    PluginRegistry* registry;
    std::vector<std::unique_ptr<Node>> nodes;
    QString graphFile;
    QString err;
    QHash<QString, QString> usedPaths;  // canonical path -> what uses it
    QStringList claimedBesideFiles;     // made by this runner, released by its destructor
    bool prepared = false;
    std::atomic<bool> stopFlag{false};
    std::atomic<bool> finished{false};
    std::mutex stdoutLock;
};

#pragma once
#include "CsvReader.h"
#include "CsvWriter.h"
#include "GlobalParameters.h"
#include "OwnedRow.h"
#include "PinIO.h"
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

// Runs a graph of actions: one thread per action, rows handed from an output
// pin to the input pins linked to it. A published row is copied when the
// step that published it returns; the producer's step runs again only after
// every consumer of that row has asked for its next row.
class GraphRunner {
public:
    struct PinRef { QString action; int pin = 0; QString file; };

    explicit GraphRunner(PluginRegistry* registry);
    ~GraphRunner();

    GlobalParameters context;
    int logLevel = 4;

    // Builds the actions and links of a graph document. False with error() set
    // (naming the line) for a bad document.
    bool load(const QString& graphPath);
    bool addInput(const PinRef& ref);
    bool addOutput(const PinRef& ref);
    // Runs to the end; returns the exit status: 0 clean, 1 an action ended in error.
    int run();
    // Ends the run: run state no longer 2, then every action's wakeAll (any thread).
    void requestStop();
    bool stopRequested() const { return stopFlag.load(); }
    const QString& error() const { return err; }

private:
    struct Node;
    struct Port;
    struct Consumer {
        Node* node = nullptr;
        uint64_t seen = 0;   // sequence number of the last row taken
        bool holding = false;
        bool gone = false;
    };
    struct Port {
        std::mutex m;
        std::condition_variable cv;
        OwnedRow row;
        // Changed under m only; read without it while spinning.
        std::atomic<uint64_t> seq{0};
        std::atomic<int> pending{0};  // consumers that have not yet asked for the next row
        std::atomic<bool> eof{false};
        std::vector<Consumer*> consumers;
        std::vector<std::unique_ptr<CsvWriter>> sinks;
        bool linked = false;
    };
    struct InputPin {
        Port* port = nullptr;
        std::unique_ptr<Consumer> consumer;
        std::unique_ptr<CsvReader> csv;
        OwnedRow csvRow;
        QString source;  // for messages
        std::deque<std::unique_ptr<OwnedRow>> buffered;  // pins above 0 keep their rows
        size_t nextBuffered = 0;
        bool exhausted = false;
        // Pin 0: rows taken while the other pins were read, handed out first.
        std::deque<std::unique_ptr<OwnedRow>> queued;
        std::unique_ptr<OwnedRow> current;
        bool ended = false;  // the source ended while the other pins were read
    };
    struct Node : PinIO {
        GraphRunner* runner = nullptr;
        std::unique_ptr<ActionItem> action;
        QString id;
        int line = 0;
        std::vector<std::unique_ptr<InputPin>> inputs;
        std::vector<std::unique_ptr<Port>> outputs;
        bool drained = false;  // pins above 0 have been read whole
        OneRow* nextRow(ActionItem* action, int pin) override;
    };

    OneRow* pullLive(Node& node, InputPin& in);
    // Spins a few microseconds for `ready` before a caller blocks: a hand-over
    // between two busy threads then costs no sleep and wake-up.
    template <class Ready>
    static bool spinFor(Ready ready);
    // Reads every input pin but pin 0 to its end (keeping copies), taking
    // pin 0's rows aside meanwhile.
    void drainOtherPins(Node& node);
    // Copies the port's next row into `queue` and lets its producer go on:
    // 1 a row was taken, 0 none yet, -1 the source ended.
    int takeCopy(InputPin& in, std::deque<std::unique_ptr<OwnedRow>>& queue);
    // The consumer is done with the row it holds (port.m held).
    static void releaseHeld(Port& port, Consumer& me);
    void runNode(Node& node);
    bool waitPortsFree(Node& node);
    void deliver(Node& node);
    void finishNode(Node& node);
    bool running() const;
    bool hasCycle() const;
    Node* findNode(const QString& id) const;
    bool fail(const QString& message);

    PluginRegistry* registry;
    std::vector<std::unique_ptr<Node>> nodes;
    QString err;
    std::atomic<bool> stopFlag{false};
    std::atomic<bool> finished{false};
    std::mutex stdoutLock;
};

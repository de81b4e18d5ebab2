#include "GraphRunner.h"
#include "ActionItem.h"
#include "MainUI.h"
#include "PluginRegistry.h"
#include <QDir>
#include <QFileInfo>
#include <chrono>
#include <thread>

GraphRunner::GraphRunner(PluginRegistry* r) : registry(r) {}

GraphRunner::~GraphRunner() = default;

bool GraphRunner::fail(const QString& message) {
    err = message;
    return false;
}

GraphRunner::Node* GraphRunner::findNode(const QString& id) const {
    for (const auto& n : nodes)
        if (n->id == id) return n.get();
    return nullptr;
}

static bool parsePinNumber(const char16_t* text, int* pin) {
    if (!text) { *pin = 0; return true; }
    bool ok = false;
    *pin = QString::fromUtf16(text).toInt(&ok);
    return ok && *pin >= 0;
}

bool GraphRunner::load(const QString& graphPath) {
    QString why;
    int line = 0;
    XMLNode root = XMLNode::parseFile(graphPath, &why, &line);
    if (root.isEmpty()) return fail(QStringLiteral("%1:%2: %3").arg(graphPath).arg(line).arg(why));
    if (root.getName() != QLatin1String("Graph"))
        return fail(QStringLiteral("%1:%2: the root element must be 'Graph', not '%3'")
                        .arg(graphPath).arg(root.lineNumber()).arg(root.getName()));
    context.dataDir = QFileInfo(graphPath).absolutePath();

    for (int i = 0; i < root.nChildNode(); ++i) {
        XMLNode el = root.getChildNode(i);
        if (el.getName() == QLatin1String("Link")) continue;
        const char16_t* id = el.getAttribute(u"id");
        if (!id || !*id)
            return fail(QStringLiteral("%1:%2: action element '%3' has no id")
                            .arg(graphPath).arg(el.lineNumber()).arg(el.getName()));
        QString sid = QString::fromUtf16(id);
        if (findNode(sid))
            return fail(QStringLiteral("%1:%2: the id '%3' is used twice").arg(graphPath).arg(el.lineNumber()).arg(sid));
        ActionItem* proto = registry->prototype(el.getName());
        if (!proto)
            return fail(QStringLiteral("%1:%2: unknown action type '%3' (known: %4)")
                            .arg(graphPath).arg(el.lineNumber()).arg(el.getName(), registry->typeNames().join(", ")));
        auto node = std::make_unique<Node>();
        node->runner = this;
        node->id = sid;
        node->line = el.lineNumber();
        node->action.reset(proto->newInstance(el, &context));
        if (!node->action) return fail(QStringLiteral("%1:%2: cannot make action '%3'").arg(graphPath).arg(el.lineNumber()).arg(sid));
        node->action->actionId = sid;
        node->action->pinIO = node.get();
        for (int p = 0; p < node->action->nInputPins; ++p) node->inputs.push_back(std::make_unique<InputPin>());
        for (int p = 0; p < node->action->nOutputPins; ++p) node->outputs.push_back(std::make_unique<Port>());
        nodes.push_back(std::move(node));
    }

    for (int i = 0; i < root.nChildNode(); ++i) {
        XMLNode el = root.getChildNode(i);
        if (el.getName() != QLatin1String("Link")) continue;
        const char16_t* from = el.getAttribute(u"from");
        const char16_t* to = el.getAttribute(u"to");
        int fromPin = 0, toPin = 0;
        if (!from || !to)
            return fail(QStringLiteral("%1:%2: a Link needs 'from' and 'to'").arg(graphPath).arg(el.lineNumber()));
        if (!parsePinNumber(el.getAttribute(u"fromPin"), &fromPin) || !parsePinNumber(el.getAttribute(u"toPin"), &toPin))
            return fail(QStringLiteral("%1:%2: a pin number must be a whole number from 0").arg(graphPath).arg(el.lineNumber()));
        Node* a = findNode(QString::fromUtf16(from));
        Node* b = findNode(QString::fromUtf16(to));
        if (!a || !b)
            return fail(QStringLiteral("%1:%2: the Link names an unknown action '%3'")
                            .arg(graphPath).arg(el.lineNumber()).arg(QString::fromUtf16(a ? to : from)));
        if (fromPin >= int(a->outputs.size()))
            return fail(QStringLiteral("%1:%2: '%3' has no output pin %4").arg(graphPath).arg(el.lineNumber()).arg(a->id).arg(fromPin));
        if (toPin >= int(b->inputs.size()))
            return fail(QStringLiteral("%1:%2: '%3' has no input pin %4").arg(graphPath).arg(el.lineNumber()).arg(b->id).arg(toPin));
        InputPin& in = *b->inputs[size_t(toPin)];
        if (in.port || in.csv)
            return fail(QStringLiteral("%1:%2: input pin %3 of '%4' is linked twice").arg(graphPath).arg(el.lineNumber()).arg(toPin).arg(b->id));
        Port& port = *a->outputs[size_t(fromPin)];
        in.port = &port;
        in.consumer = std::make_unique<Consumer>();
        in.consumer->node = b;
        in.source = QStringLiteral("%1:%2").arg(a->id).arg(fromPin);
        port.consumers.push_back(in.consumer.get());
        port.linked = true;
    }
    if (hasCycle()) return fail(QStringLiteral("%1: the links of the graph form a cycle").arg(graphPath));
    return true;
}

bool GraphRunner::hasCycle() const {
    // Kahn's algorithm over the links.
    QHash<const Node*, int> indegree;
    for (const auto& n : nodes) indegree[n.get()] = 0;
    for (const auto& n : nodes)
        for (const auto& in : n->inputs)
            if (in->port) indegree[n.get()]++;
    std::vector<const Node*> ready;
    for (const auto& n : nodes)
        if (indegree[n.get()] == 0) ready.push_back(n.get());
    size_t done = 0;
    while (!ready.empty()) {
        const Node* n = ready.back();
        ready.pop_back();
        ++done;
        for (const auto& port : n->outputs)
            for (Consumer* c : port->consumers)
                if (--indegree[c->node] == 0) ready.push_back(c->node);
    }
    return done != nodes.size();
}

bool GraphRunner::addInput(const PinRef& ref) {
    Node* n = findNode(ref.action);
    if (!n) return fail(QStringLiteral("--in: no action with the id '%1'").arg(ref.action));
    if (ref.pin >= int(n->inputs.size()))
        return fail(QStringLiteral("--in: '%1' has no input pin %2").arg(ref.action).arg(ref.pin));
    InputPin& in = *n->inputs[size_t(ref.pin)];
    if (in.port || in.csv)
        return fail(QStringLiteral("--in: input pin %1 of '%2' already has a source").arg(ref.pin).arg(ref.action));
    in.csv = std::make_unique<CsvReader>();
    if (!in.csv->open(ref.file)) return fail(QStringLiteral("--in: %1").arg(in.csv->error()));
    in.source = ref.file;
    return true;
}

bool GraphRunner::addOutput(const PinRef& ref) {
    Node* n = findNode(ref.action);
    if (!n) return fail(QStringLiteral("--out: no action with the id '%1'").arg(ref.action));
    if (ref.pin >= int(n->outputs.size()))
        return fail(QStringLiteral("--out: '%1' has no output pin %2").arg(ref.action).arg(ref.pin));
    auto w = std::make_unique<CsvWriter>();
    if (!w->open(ref.file)) return fail(QStringLiteral("--out: %1").arg(w->error()));
    n->outputs[size_t(ref.pin)]->sinks.push_back(std::move(w));
    return true;
}

bool GraphRunner::running() const {
    return !stopFlag.load() && context.runState.load() == GlobalParameters::Running;
}

OneRow* GraphRunner::Node::nextRow(ActionItem*, int pin) {
    if (pin < 0 || pin >= int(inputs.size())) return nullptr;
    InputPin& in = *inputs[size_t(pin)];
    // Every other input pin is read to its end before pin 0 hands out a row;
    // asking for a row of another pin reads them all at once too.
    runner->drainOtherPins(*this);
    if (pin == 0) {
        if (!in.queued.empty()) {
            in.current = std::move(in.queued.front());
            in.queued.pop_front();
            return &in.current->row;
        }
        if (in.ended) {
            in.exhausted = true;
            return nullptr;
        }
        return runner->pullLive(*this, in);
    }
    if (in.nextBuffered < in.buffered.size()) return &in.buffered[in.nextBuffered++]->row;
    return nullptr;
}

void GraphRunner::releaseHeld(Port& port, Consumer& me) {
    if (!me.holding) return;
    me.holding = false;
    if (--port.pending == 0) port.cv.notify_all();
}

int GraphRunner::takeCopy(InputPin& in, std::deque<std::unique_ptr<OwnedRow>>& queue) {
    Port& port = *in.port;
    Consumer& me = *in.consumer;
    std::lock_guard<std::mutex> lock(port.m);
    releaseHeld(port, me);
    if (port.seq > me.seen) {
        auto copy = std::make_unique<OwnedRow>();
        copy->copyDeep(port.row.row);
        queue.push_back(std::move(copy));
        me.seen = port.seq;
        if (--port.pending == 0) port.cv.notify_all();
        return 1;
    }
    return port.eof ? -1 : 0;
}

void GraphRunner::drainOtherPins(Node& node) {
    if (node.drained || node.inputs.size() < 2) return;
    InputPin& first = *node.inputs[0];
    for (;;) {
        bool open = false, progressed = false;
        Port* waitOn = nullptr;
        Consumer* waitAs = nullptr;
        for (size_t p = 1; p < node.inputs.size(); ++p) {
            InputPin& in = *node.inputs[p];
            if (in.exhausted) continue;
            if (!in.port) {  // a file, or nothing: read it whole now
                while (OneRow* r = pullLive(node, in)) {
                    auto copy = std::make_unique<OwnedRow>();
                    copy->copyDeep(*r);
                    in.buffered.push_back(std::move(copy));
                }
                continue;
            }
            int r = takeCopy(in, in.buffered);
            if (r < 0) {
                in.exhausted = true;
                continue;
            }
            open = true;
            progressed |= r > 0;
            if (!waitOn) {
                waitOn = in.port;
                waitAs = in.consumer.get();
            }
        }
        if (!open || !running()) break;
        // Rows arriving on pin 0 meanwhile are kept as well, so that a
        // producer that also feeds (through other actions) the pins being
        // read is never held up by this action.
        if (first.port && !first.ended) {
            int r = takeCopy(first, first.queued);
            if (r < 0) first.ended = true;
            progressed |= r > 0;
        }
        if (!progressed) {
            std::unique_lock<std::mutex> lock(waitOn->m);
            waitOn->cv.wait_for(lock, std::chrono::milliseconds(1),
                                [&] { return waitOn->seq > waitAs->seen || waitOn->eof || !running(); });
        }
    }
    node.drained = true;
}

template <class Ready>
bool GraphRunner::spinFor(Ready ready) {
    for (int i = 0; i < 4000; ++i) {
        if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    return ready();
}

OneRow* GraphRunner::pullLive(Node& node, InputPin& in) {
    if (in.exhausted) return nullptr;
    if (in.csv) {
        if (running() && in.csv->next(in.csvRow)) return &in.csvRow.row;
        if (in.csv->failed()) {
            MainUI::addLog(1, QStringLiteral("ERROR: input of '%1': %2").arg(node.id, in.csv->error()));
            context.runState = GlobalParameters::Error;
            node.action->hasError = 1;
        }
        in.exhausted = true;
        return nullptr;
    }
    if (!in.port) {
        in.exhausted = true;
        return nullptr;
    }
    Port& port = *in.port;
    Consumer& me = *in.consumer;
    std::unique_lock<std::mutex> lock(port.m);
    releaseHeld(port, me);
    lock.unlock();
    spinFor([&] { return port.seq.load() > me.seen || port.eof.load() || !running(); });
    lock.lock();
    port.cv.wait(lock, [&] { return port.seq > me.seen || port.eof || !running(); });
    if (port.seq > me.seen && running()) {
        me.seen = port.seq;
        me.holding = true;
        return &port.row.row;
    }
    in.exhausted = true;
    return nullptr;
}

bool GraphRunner::waitPortsFree(Node& node) {
    for (auto& p : node.outputs) {
        if (spinFor([&] { return p->pending.load() == 0 || !running(); })) continue;
        std::unique_lock<std::mutex> lock(p->m);
        p->cv.wait(lock, [&] { return p->pending == 0 || !running(); });
    }
    return running();
}

void GraphRunner::deliver(Node& node) {
    ActionItem* a = node.action.get();
    for (size_t p = 0; p < node.outputs.size(); ++p) {
        if (!a->takeRowReady(int(p))) continue;
        Port& port = *node.outputs[p];
        const OneRow& out = *a->getOutputRowForOutputPin(int(p));
        for (auto& sink : port.sinks) sink->write(out);
        if (port.consumers.empty()) continue;
        std::lock_guard<std::mutex> lock(port.m);
        port.row.copyDeep(out);
        ++port.seq;
        int waiting = 0;
        for (Consumer* c : port.consumers)
            if (!c->gone) ++waiting;
        port.pending = waiting;
        port.cv.notify_all();
    }
}

void GraphRunner::finishNode(Node& node) {
    // Consumers are done with the last row; now the action may release what
    // its rows point at, then its outputs end and its inputs let go.
    waitPortsFree(node);
    node.action->close();
    for (auto& p : node.outputs) {
        std::lock_guard<std::mutex> lock(p->m);
        p->eof = true;
        p->cv.notify_all();
    }
    for (auto& in : node.inputs) {
        if (!in->port) continue;
        std::lock_guard<std::mutex> lock(in->port->m);
        // Still counted as pending: a row handed out and not yet done with,
        // or one delivered that this action never took.
        bool counted = in->consumer->holding || in->consumer->seen < in->port->seq.load();
        if (counted && in->port->pending > 0) --in->port->pending;
        in->consumer->holding = false;
        in->consumer->gone = true;
        in->port->cv.notify_all();
    }
}

void GraphRunner::runNode(Node& node) {
    MainUI::setThreadLogContext(node.id);
    ActionItem* a = node.action.get();
    if (a->prepareRun()) {
        MainUI::addLog(1, QStringLiteral("ERROR: the action could not prepare its run."));
        a->hasError = 1;
        context.runState = GlobalParameters::Error;
    } else {
        ActionItem::StepFunction step = a->setComputeStep();
        if (!step) step = a->stepFunction;
        if (!step) {
            MainUI::addLog(1, QStringLiteral("ERROR: the action has no step function."));
            a->hasError = 1;
            context.runState = GlobalParameters::Error;
        }
        while (step && running()) {
            if (!waitPortsFree(node)) break;
            bool done = step(a);
            deliver(node);
            if (done) break;
        }
    }
    finishNode(node);
}

void GraphRunner::requestStop() {
    stopFlag = true;
    int expected = GlobalParameters::Running;
    context.runState.compare_exchange_strong(expected, GlobalParameters::Stopping);
    for (auto& n : nodes) n->action->wakeAll();
    for (auto& n : nodes)
        for (auto& p : n->outputs) {
            std::lock_guard<std::mutex> lock(p->m);
            p->cv.notify_all();
        }
}

int GraphRunner::run() {
    // Unlinked outputs without a file go to standard output.
    for (auto& n : nodes)
        for (auto& p : n->outputs)
            if (!p->linked && p->sinks.empty()) {
                auto w = std::make_unique<CsvWriter>();
                w->openStdout(&stdoutLock);
                p->sinks.push_back(std::move(w));
            }
    for (auto& n : nodes) {
        n->action->hasError = 0;
        n->action->hasWarning = 0;
    }
    context.runState = GlobalParameters::Running;

    std::vector<std::thread> threads;
    for (auto& n : nodes) threads.emplace_back([this, node = n.get()] { runNode(*node); });

    // A watcher: once the run is no longer in state 2 (an error, a stop),
    // every action is woken so that waits end and threads can finish.
    std::thread watcher([this] {
        bool woken = false;
        while (!finished.load()) {
            if (!woken && context.runState.load() != GlobalParameters::Running) {
                for (auto& n : nodes) n->action->wakeAll();
                for (auto& n : nodes)
                    for (auto& p : n->outputs) {
                        std::lock_guard<std::mutex> lock(p->m);
                        p->cv.notify_all();
                    }
                woken = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    for (auto& t : threads) t.join();
    finished = true;
    watcher.join();

    bool anyError = context.runState.load() == GlobalParameters::Error;
    for (auto& n : nodes) {
        for (size_t p = 0; p < n->outputs.size(); ++p)
            for (auto& s : n->outputs[p]->sinks) {
                s->finish(n->action->getOutputRowForOutputPin(int(p)));
                if (!s->error().isEmpty()) {
                    MainUI::addLog(1, QStringLiteral("ERROR: output of '%1': %2").arg(n->id, s->error()));
                    anyError = true;
                }
            }
        if (n->action->hasError) anyError = true;
    }
    if (!anyError && !stopFlag.load()) context.runState = GlobalParameters::Done;
    if (stopFlag.load()) MainUI::addLog(2, QStringLiteral("WARNING: the run was stopped."));
    return (anyError || stopFlag.load()) ? 1 : 0;
}

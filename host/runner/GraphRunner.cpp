#include "GraphRunner.h"
#include "ActionItem.h"
#include "MainUI.h"
#include "PluginRegistry.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include "ChildProcessJob.h"

namespace {

// Rows an action run in parallel may take ahead of the earliest one whose
// output is not yet out, per instance, and rows kept for reordering.
constexpr size_t kWindowPerInstance = 16;
constexpr size_t kKeptRows = 256;

// A message of an action logged from a thread that is not its own.
void logAs(const QString& tag, int level, const QString& text) {
    const QString saved = MainUI::threadLogContext();
    MainUI::setThreadLogContext(tag);
    MainUI::addLog(level, text);
    MainUI::setThreadLogContext(saved);
}

// "2, 5, 9": input rows by their number from 1, in order.
QString rowList(std::vector<uint64_t> rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QStringList numbers;
    for (uint64_t r : rows) numbers << QString::number(r);
    return numbers.join(QStringLiteral(", "));
}

void endChildProcesses() {
    ChildProcessJob::instance().endAll();
}

// A missing attribute means pin 0, so a Link with just "from" and "to" joins output 0 to input 0.
// Text such as "-1" or "x" is refused.
bool parsePinNumber(const char16_t* text, int* pin) {
    if (!text) { *pin = 0; return true; }
    bool ok = false;
    *pin = QString::fromUtf16(text).toInt(&ok);
    return ok && *pin >= 0;
}

// The beside-files that runners of this process write now. One of them
// carries this process's id, as does one left by an earlier process that
// had the same id (a container starts its runner with the same id each time).
std::mutex besideFilesLock;
QHash<QString, int> liveBesideFiles;

bool besideFileInUse(const QString& path) {
    std::lock_guard<std::mutex> lock(besideFilesLock);
    return liveBesideFiles.contains(path);
}

bool processRuns(qint64 pid) {
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

// "out.csv" -> "out.unfinished-1234.csv" (n > 1: "out.unfinished-1234_2.csv").
QString unfinishedName(const QString& fileName, qint64 pid, int n) {
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? fileName.left(dot) : fileName;
    const QString extension = dot > 0 ? fileName.mid(dot) : QString();
    QString name = QStringLiteral("%1.unfinished-%2").arg(stem).arg(pid);
    if (n > 1) name += QStringLiteral("_%1").arg(n);
    return name + extension;
}

// rename() that never replaces a file: false when `to` exists.
bool moveWithoutReplacing(const QString& from, const QString& to) {
    const QByteArray f = QFile::encodeName(from), t = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system that cannot refuse to replace: the check and the move
    // are two steps then.
    if (QFileInfo::exists(to)) {
        errno = EEXIST;
        return false;
    }
    return std::rename(f.constData(), t.constData()) == 0;
}

// The canonical form of a path that may not exist yet: its folder's
// canonical path and its name.
QString canonicalTarget(const QString& path) {
    // Resolving links and relative parts lets claimPath() see two spellings of one file as the
    // same. The result is empty when the folder does not exist, which addOutput() reports.
    QFileInfo fi(path);
    if (fi.exists()) return fi.canonicalFilePath();
    QString dir = QFileInfo(fi.absolutePath()).canonicalFilePath();
    return dir.isEmpty() ? QString() : QDir(dir).filePath(fi.fileName());
}

}  // namespace

// Nodes run on one thread unless the context's default is raised or setThreads() gives them a
// count.
GraphRunner::GraphRunner(PluginRegistry* r) : registry(r) { context.defaultThreadCount = 1; }

GraphRunner::~GraphRunner() {
    // Temporary files of a run that never ran.
    for (auto& n : nodes)
        for (auto& o : n->outputs)
            for (auto& s : o.sinks)
                if (!s.tempPath.isEmpty() && s.csv) {
                    s.csv.reset();
                    QFile::remove(s.tempPath);
                }
    std::lock_guard<std::mutex> lock(besideFilesLock);
    for (const QString& path : claimedBesideFiles)
        if (--liveBesideFiles[path] <= 0) liveBesideFiles.remove(path);
}

bool GraphRunner::fail(const QString& message) {
    err = message;
    return false;
}

bool GraphRunner::failAt(int line, const QString& message) {
    return fail(QStringLiteral("%1:%2: %3").arg(graphFile).arg(line).arg(message));
}

GraphRunner::Node* GraphRunner::findNode(const QString& id) const {
    for (const auto& n : nodes)
        if (n->id == id) return n.get();
    return nullptr;
}

ActionItem* GraphRunner::action(const QString& node) const {
    Node* n = findNode(node);
    return n ? n->action.get() : nullptr;
}

// Gives 0 until prepare() has made the instances, and also for an unknown node.
int GraphRunner::instanceCount(const QString& node) const {
    Node* n = findNode(node);
    return n ? int(n->instances.size()) : 0;
}

bool GraphRunner::load(const QString& graphPath) {
    graphFile = graphPath;
    QString why;
    int line = 0;
    XMLNode root = XMLNode::parseFile(graphPath, &why, &line);
    if (root.isEmpty()) return failAt(line, why);
    if (root.getName() != QLatin1String("Graph"))
        return failAt(root.lineNumber(), QStringLiteral("the root element must be 'Graph', not '%1'").arg(root.getName()));
    // Set before the actions are made, since they are constructed with this context.
    context.dataDir = QFileInfo(graphPath).absolutePath();
    // The actions are loaded in a pass of their own before the links, so a Link may stand ahead of
    // the actions it names.
    if (!loadActions(root) || !loadLinks(root)) return false;
    if (hasCycle()) return fail(QStringLiteral("%1: the links of the graph form a cycle").arg(graphPath));
    return true;
}

bool GraphRunner::loadActions(const XMLNode& root) {
    for (int i = 0; i < root.nChildNode(); ++i) {
        XMLNode el = root.getChildNode(i);
        if (el.getName() == QLatin1String("Link")) continue;
        const int line = el.lineNumber();
        const char16_t* name = el.getAttribute(u"node");
        if (!name || !*name)
            return failAt(line, QStringLiteral("action element '%1' has no 'node' name").arg(el.getName()));
        QString id = QString::fromUtf16(name);
        if (findNode(id)) return failAt(line, QStringLiteral("the node name '%1' is used twice").arg(id));
        ActionItem* proto = registry->prototype(el.getName());
        if (!proto)
            return failAt(line, QStringLiteral("unknown action type '%1' (known: %2; plug-in folders searched: %3)")
                                    .arg(el.getName(), registry->typeNames().join(QStringLiteral(", ")),
                                         registry->searchedFolders().join(QStringLiteral(", "))));
        auto node = std::make_unique<Node>();
        node->id = id;
        node->line = line;
        node->action.reset(proto->newInstance(el, &context));
        if (!node->action) return failAt(line, QStringLiteral("cannot make action '%1'").arg(id));
        node->action->actionId = id;
        const QString bad = node->action->settingsReport.documentProblem();
        if (!bad.isEmpty()) return failAt(line, QStringLiteral("node '%1': %2").arg(id, bad));
        for (int p = 0; p < node->action->nInputPins; ++p) node->inputs.push_back(std::make_unique<InputPin>());
        for (int p = 0; p < node->action->nOutputPins; ++p) {
            node->outputs.emplace_back();
            node->outputs.back().port = std::make_unique<Port>([this] { return running(); });
        }
        nodes.push_back(std::move(node));
    }
    return true;
}

bool GraphRunner::loadLinks(const XMLNode& root) {
    for (int i = 0; i < root.nChildNode(); ++i) {
        XMLNode el = root.getChildNode(i);
        if (el.getName() != QLatin1String("Link")) continue;
        const int line = el.lineNumber();
        const char16_t* from = el.getAttribute(u"from");
        const char16_t* to = el.getAttribute(u"to");
        int fromPin = 0, toPin = 0;
        if (!from || !to) return failAt(line, QStringLiteral("a Link needs 'from' and 'to'"));
        if (!parsePinNumber(el.getAttribute(u"fromPin"), &fromPin) || !parsePinNumber(el.getAttribute(u"toPin"), &toPin))
            return failAt(line, QStringLiteral("a pin number must be a whole number from 0"));
        Node* a = findNode(QString::fromUtf16(from));
        Node* b = findNode(QString::fromUtf16(to));
        if (!a || !b)
            return failAt(line, QStringLiteral("the Link names an unknown action '%1'").arg(QString::fromUtf16(a ? to : from)));
        if (fromPin >= int(a->outputs.size()))
            return failAt(line, QStringLiteral("'%1' has no output pin %2").arg(a->id).arg(fromPin));
        if (toPin >= int(b->inputs.size()))
            return failAt(line, QStringLiteral("'%1' has no input pin %2").arg(b->id).arg(toPin));
        InputPin& in = *b->inputs[size_t(toPin)];
        if (in.port || in.csv)
            return failAt(line, QStringLiteral("input pin %1 of '%2' is linked twice").arg(toPin).arg(b->id));
        Output& out = a->outputs[size_t(fromPin)];
        in.port = out.port.get();
        in.reader = out.port->addReader();
        in.source = QStringLiteral("%1:%2").arg(a->id).arg(fromPin);
        in.producer = a;
        in.producerPin = fromPin;
        out.linked = true;
    }
    return true;
}

bool GraphRunner::hasCycle() const {
    // Kahn's algorithm over the links.
    QHash<const Port*, const Node*> producer;
    for (const auto& n : nodes)
        for (const auto& o : n->outputs) producer.insert(o.port.get(), n.get());
    QHash<const Node*, QVector<const Node*>> consumers;
    QHash<const Node*, int> indegree;
    for (const auto& n : nodes) indegree[n.get()] = 0;
    for (const auto& n : nodes)
        for (const auto& in : n->inputs)
            if (in->port) {
                // Two links between the same pair count twice here and put the consumer in the
                // list twice, so the count still comes down to 0.
                indegree[n.get()]++;
                consumers[producer.value(in->port)].push_back(n.get());
            }
    std::vector<const Node*> ready;
    for (const auto& n : nodes)
        if (indegree[n.get()] == 0) ready.push_back(n.get());
    size_t done = 0;
    while (!ready.empty()) {
        const Node* n = ready.back();
        ready.pop_back();
        ++done;
        for (const Node* c : consumers.value(n))
            if (--indegree[c] == 0) ready.push_back(c);
    }
    // Nodes on a cycle, or behind one, do not reach indegree 0. With a feeding b and b feeding a,
    // both start at 1, nothing is ready, and done stays 0 against 2 nodes.
    return done != nodes.size();
}

// Inputs and outputs share one map, so a table cannot be written over a file that the same run
// reads. An empty path claims nothing; for an input, opening the file then reports the problem.
bool GraphRunner::claimPath(const QString& canonical, const QString& what) {
    if (canonical.isEmpty()) return true;
    auto it = usedPaths.constFind(canonical);
    if (it != usedPaths.constEnd())
        return fail(QStringLiteral("%1: the file '%2' is already used by %3; each table needs a file of its own")
                        .arg(what, canonical, it.value()));
    usedPaths.insert(canonical, what);
    return true;
}

// Needs a loaded graph. The file is opened here, so a table that cannot be opened is reported
// before an action starts.
bool GraphRunner::addInput(const PinRef& ref) {
    Node* n = findNode(ref.action);
    if (!n) return fail(QStringLiteral("--in: no action with the node name '%1'").arg(ref.action));
    if (ref.pin >= int(n->inputs.size()))
        return fail(QStringLiteral("--in: '%1' has no input pin %2").arg(ref.action).arg(ref.pin));
    InputPin& in = *n->inputs[size_t(ref.pin)];
    if (in.port || in.csv)
        return fail(QStringLiteral("--in: input pin %1 of '%2' already has a source").arg(ref.pin).arg(ref.action));
    const QString what = QStringLiteral("--in %1:%2").arg(ref.action).arg(ref.pin);
    if (!claimPath(canonicalTarget(ref.file), what)) return false;
    in.csv = std::make_unique<CsvReader>();
    if (!in.csv->open(ref.file)) return fail(QStringLiteral("--in: %1").arg(in.csv->error()));
    in.source = ref.file;
    return true;
}

bool GraphRunner::addOutput(const PinRef& ref) {
    Node* n = findNode(ref.action);
    if (!n) return fail(QStringLiteral("--out: no action with the node name '%1'").arg(ref.action));
    if (ref.pin >= int(n->outputs.size()))
        return fail(QStringLiteral("--out: '%1' has no output pin %2").arg(ref.action).arg(ref.pin));
    const QString what = QStringLiteral("--out %1:%2").arg(ref.action).arg(ref.pin);
    const QString canonical = canonicalTarget(ref.file);
    if (canonical.isEmpty())
        return fail(QStringLiteral("--out: cannot write '%1': no such folder").arg(ref.file));
    if (!claimPath(canonical, what)) return false;
    Sink sink;
    sink.path = ref.file;
    sink.csv = std::make_unique<CsvWriter>();
    QFileInfo fi(ref.file);
    QString writeTo = ref.file;
    if (!fi.exists() || fi.isFile()) {
        recoverBesideFiles(fi);
        // The table is written beside its place and moved there at the end,
        // so that a reader of the old file never sees half a table.
        QString temp = QDir(fi.absolutePath()).filePath(
            QStringLiteral(".%1.%2.part").arg(fi.fileName()).arg(::getpid()));
        // One still there is another runner's of this process, or one that
        // could not be moved: the table is then written in place.
        const int fd = ::open(QFile::encodeName(temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            sink.tempPath = temp;
            writeTo = temp;
            std::lock_guard<std::mutex> lock(besideFilesLock);
            ++liveBesideFiles[temp];
            claimedBesideFiles << temp;
        }
    }
    if (!sink.csv->open(writeTo, ref.file)) {
        if (!sink.tempPath.isEmpty()) QFile::remove(sink.tempPath);
        return fail(QStringLiteral("--out: %1").arg(sink.csv->error()));
    }
    n->outputs[size_t(ref.pin)].sinks.push_back(std::move(sink));
    return true;
}

void GraphRunner::recoverBesideFiles(const QFileInfo& target) {
    const QDir dir(target.absolutePath());
    const QString prefix = QLatin1Char('.') + target.fileName() + QLatin1Char('.');
    const QString suffix = QStringLiteral(".part");
    for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!entry.startsWith(prefix) || !entry.endsWith(suffix) || entry.size() <= prefix.size() + suffix.size())
            continue;
        const QStringRef digits = entry.midRef(prefix.size(), entry.size() - prefix.size() - suffix.size());
        bool isNumber = digits.size() <= 10;
        for (QChar c : digits) isNumber = isNumber && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        const qint64 pid = isNumber ? digits.toLongLong() : 0;
        if (pid <= 0 || pid > 0x7fffffff) continue;
        const QString path = dir.filePath(entry);
        // A process that runs may still be writing it (or has taken the
        // id of the one that did: then the file waits for a later run).
        if (pid == ::getpid() ? besideFileInUse(path) : processRuns(pid)) continue;
        if (QFileInfo(path).size() == 0) {
            QFile::remove(path);  // no header, no row
            continue;
        }
        QString moved;
        int error = 0;
        for (int n = 1; n <= 100 && moved.isEmpty(); ++n) {
            const QString candidate = dir.filePath(unfinishedName(target.fileName(), pid, n));
            if (moveWithoutReplacing(path, candidate)) moved = candidate;
            else if ((error = errno) != EEXIST) break;
        }
        if (moved.isEmpty())
            MainUI::addLog(2, QStringLiteral("WARNING: the rows of an earlier run that did not end (process %1) are in "
                                             "'%2', which could not be moved to a visible name: %3")
                                  .arg(pid)
                                  .arg(path, QString::fromLocal8Bit(std::strerror(error))));
        else
            MainUI::addLog(2, QStringLiteral("WARNING: the rows of an earlier run that did not end (process %1) are "
                                             "now in '%2'")
                                  .arg(pid)
                                  .arg(moved));
    }
}

bool GraphRunner::Instance::syncOutputs(ActionItem*) {
    // Rows of an action run in parallel that still wait for their turn in
    // the merger are not in the files yet, so not synced either.
    bool ok = true;
    QSet<QString> folders;
    for (auto& o : node->outputs)
        for (auto& s : o.sinks) {
            if (!s.csv) continue;
            QString why;
            if (!s.csv->sync(&why)) {
                MainUI::addLog(1, QStringLiteral("ERROR: output of '%1': %2").arg(node->id, why));
                ok = false;
            } else if (!s.path.isEmpty()) {
                folders.insert(QFileInfo(s.tempPath.isEmpty() ? s.path : s.tempPath).absolutePath());
            }
        }
    // The name of a file made in this run lives in its folder.
    for (const QString& folder : folders) {
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int r = fd < 0 ? -1 : ::fsync(fd);
        const int error = errno;
        if (fd >= 0) ::close(fd);
        if (r != 0 && error != EINVAL && error != EROFS) {
            MainUI::addLog(1, QStringLiteral("ERROR: output of '%1': cannot put the folder '%2' on disk: %3")
                                  .arg(node->id, folder, QString::fromLocal8Bit(std::strerror(error))));
            ok = false;
        }
    }
    return ok;
}

// Takes effect in makeInstances(), so it must come before prepare(). A count of 1 keeps a node on
// one thread even when the default is higher.
bool GraphRunner::setThreads(const QString& node, int threads) {
    Node* n = findNode(node);
    if (!n) return fail(QStringLiteral("--parallel: no action with the node name '%1'").arg(node));
    if (threads < 1) return fail(QStringLiteral("--parallel: the number of threads must be at least 1"));
    n->threads = threads;
    return true;
}

bool GraphRunner::makeInstances(Node& n) {
    auto master = std::make_unique<Instance>();
    // Instance 0 is the master and borrows the node's own action; the others own clones. Four
    // threads give the master and three clones, logged as "id/2" to "id/4".
    master->action = n.action.get();
    master->logName = n.id;
    n.instances.push_back(std::move(master));
    const int threads = n.threads > 0 ? n.threads : context.defaultThreadCount;
    // Clones share the rows of pin 0: an action without inputs has none to share.
    if (threads > 1 && !n.inputs.empty()) {
        bool can = false;
        n.action->canRunInParallel(QString(), &can);
        if (!can) {
            // The warning is for a count asked of this node; a default above 1 falls back to one
            // thread without a word.
            if (n.threads > 1)
                MainUI::addLog(2, QStringLiteral("WARNING: '%1' cannot run in parallel; it runs on one thread.").arg(n.id));
        } else {
            for (int k = 1; k < threads; ++k) {
                std::unique_ptr<ActionItem> copy(n.action->clone());
                if (!copy) return fail(QStringLiteral("cannot make a parallel instance of '%1'").arg(n.id));
                auto ins = std::make_unique<Instance>();
                copy->actionId = n.id;
                ins->action = copy.get();
                ins->ownedClone = std::move(copy);
                ins->index = k;
                ins->logName = QStringLiteral("%1/%2").arg(n.id).arg(k + 1);
                n.instances.push_back(std::move(ins));
            }
        }
    }
    for (auto& ins : n.instances) {
        ins->runner = this;
        ins->node = &n;
        // One read position per input pin and instance, so each instance goes through the kept
        // rows of the other pins from the start.
        ins->cursor.assign(n.inputs.size(), 0);
        ins->action->pinIO = ins.get();
        ins->action->parallelGroup = &ins->group;
        if (ins->index > 0) ins->group.master = n.action.get();
    }
    // What the master publishes before its first row comes first; those rows
    // are done once it takes a row.
    n.instances[0]->open = n.parallel();
    // Four instances give a window of 16 * 4 = 64 rows. The buffer is made after the clones
    // because the window depends on how many there are.
    if (n.parallel())
        n.reorder = std::make_unique<RowReorder>(kWindowPerInstance * n.instances.size(), kKeptRows,
                                                 [this] { return running(); });
    return true;
}

bool GraphRunner::prepare() {
    if (prepared) return err.isEmpty();
    prepared = true;
    // Settings that cannot mean what they say in this run stop it before any step.
    for (auto& n : nodes) {
        const QString bad = n->action->settingsReport.runProblem(context);
        if (!bad.isEmpty()) return failAt(n->line, QStringLiteral("node '%1': %2").arg(n->id, bad));
    }
    // Unlinked outputs without a file go to standard output; two tables
    // there would interleave.
    QStringList toStdout;
    for (auto& n : nodes)
        for (size_t p = 0; p < n->outputs.size(); ++p)
            if (!n->outputs[p].linked && n->outputs[p].sinks.empty()) toStdout << QStringLiteral("%1:%2").arg(n->id).arg(p);
    if (toStdout.size() > 1)
        return fail(QStringLiteral("the outputs %1 are neither linked nor written to a file; at most one output "
                                   "may go to standard output, give the others an --out")
                        .arg(toStdout.join(QStringLiteral(", "))));
    for (auto& n : nodes)
        for (auto& o : n->outputs)
            if (!o.linked && o.sinks.empty()) {
                Sink s;
                s.csv = std::make_unique<CsvWriter>();
                s.csv->openStdout(&stdoutLock);
                o.sinks.push_back(std::move(s));
            }
    for (auto& n : nodes)
        if (!makeInstances(*n)) return false;
    return true;
}

// Both are tested because run() sets runState to Running but leaves stopFlag alone: a stop
// requested before the run still ends it.
bool GraphRunner::running() const {
    return !stopFlag.load() && context.runState.load() == GlobalParameters::Running;
}

// A pin the action does not have yields no rows. Alone, the action sees the source's row; in
// parallel, pin 0 gives it the instance's own copy.
OneRow* GraphRunner::Instance::nextRow(ActionItem*, int pin) {
    if (pin < 0 || pin >= int(node->inputs.size())) return nullptr;
    return node->parallel() ? runner->nextRowShared(*this, pin) : runner->nextRowAlone(*this, pin);
}

const OneRow* GraphRunner::Instance::inputColumns(ActionItem*, int pin) {
    if (pin < 0 || pin >= int(node->inputs.size())) return nullptr;
    const InputPin& in = *node->inputs[size_t(pin)];
    std::unique_lock<std::mutex> lock(node->inputLock, std::defer_lock);
    if (node->parallel()) lock.lock();  // pin 0 is read by every instance
    if (!in.exhausted) return nullptr;
    if (in.csv) return in.csv->failed() ? nullptr : &in.csv->header();
    // A pin is exhausted on a stop too: the producer's rows are its own until
    // it has ended its outputs. The columns are those of whichever instance set them.
    if (!in.producer || !in.port || !in.port->hasEnded()) return nullptr;
    for (auto& p : in.producer->instances) {
        const OneRow* columns = p->action->getOutputRowForOutputPin(in.producerPin);
        if (columns->getNumberOfColumns() > 0) return columns;
    }
    return nullptr;
}

OneRow* GraphRunner::takePin0(Node& n) {
    InputPin& in = *n.inputs[0];
    if (!in.queued.empty()) {
        // Rows set aside while the other pins were read go out first, ahead of live ones, which
        // keeps the input order. current owns the row handed out until the next one replaces it.
        in.current = std::move(in.queued.front());
        in.queued.pop_front();
        return &in.current->row;
    }
    // The port already reported its end while the other pins were read, so it is not asked again
    // once the queue is empty.
    if (in.ended) {
        in.exhausted = true;
        return nullptr;
    }
    return pullLive(n, in);
}

OneRow* GraphRunner::nextRowAlone(Instance& ins, int pin) {
    Node& n = *ins.node;
    // Every other input pin is read to its end before pin 0 hands out a row;
    // asking for a row of another pin reads them all at once too.
    drainOtherPins(n);
    if (pin == 0) {
        OneRow* r = takePin0(n);
        if (r) {
            ++ins.seq;
            ins.published = false;
        }
        ins.open = r != nullptr;
        return r;
    }
    InputPin& in = *n.inputs[size_t(pin)];
    size_t& at = ins.cursor[size_t(pin)];
    return at < in.kept.size() ? &in.kept[at++]->row : nullptr;
}

OneRow* GraphRunner::nextRowShared(Instance& ins, int pin) {
    Node& n = *ins.node;
    if (pin != 0) {
        std::lock_guard<std::mutex> lock(n.inputLock);
        drainOtherPins(n);
        InputPin& in = *n.inputs[size_t(pin)];
        size_t& at = ins.cursor[size_t(pin)];
        return at < in.kept.size() ? &in.kept[at++]->row : nullptr;
    }
    if (ins.open) {
        n.reorder->done(ins.seq);
        ins.open = false;
    }
    if (!n.reorder->waitForRoom()) return nullptr;
    std::unique_lock<std::mutex> lock(n.inputLock);
    if (ins.index > 0) {
        // A clone gets rows once the master's first-row set-up is done, so
        // that the master always has a row to do it on.
        // The master releases masterReady inside a step that may go on for
        // long (a first request, a retry pause), so a waiting clone looks at
        // the semaphore itself now and then.
        auto ready = [&] {
            if (!n.masterReady && n.instances[0]->group.masterReady.available() > 0) n.masterReady = true;
            return n.masterReady || n.masterEnded || !running();
        };
        while (!n.inputWake.wait_for(lock, std::chrono::milliseconds(5), ready)) {}
        if (!n.masterReady || !running()) return nullptr;
    }
    drainOtherPins(n);
    OneRow* r = takePin0(n);
    if (!r) return nullptr;
    if (!ins.row) ins.row = std::make_unique<OwnedRow>();
    ins.row->copyDeep(*r);
    InputPin& in = *n.inputs[0];
    const bool keptAside = in.current && r == &in.current->row;
    if (in.port && !keptAside) in.port->release(*in.reader);
    ins.seq = n.reorder->begin();
    ins.open = true;
    ins.published = false;
    return &ins.row->row;
}

// Reads pins 1 and up to their end into kept, once per node. With fewer than two pins there is
// nothing to do. A parallel caller must hold inputLock.
void GraphRunner::drainOtherPins(Node& node) {
    if (node.drained || node.inputs.size() < 2) return;
    InputPin& first = *node.inputs[0];
    for (;;) {
        bool open = false, progressed = false;
        InputPin* waitOn = nullptr;
        for (size_t p = 1; p < node.inputs.size(); ++p) {
            InputPin& in = *node.inputs[p];
            if (in.exhausted) continue;
            if (!in.port) {  // a file, or nothing: read it whole now
                while (OneRow* r = pullLive(node, in)) {
                    auto copy = std::make_unique<OwnedRow>();
                    copy->copyDeep(*r);
                    in.kept.push_back(std::move(copy));
                }
                continue;
            }
            std::unique_ptr<OwnedRow> copy;
            int r = in.port->takeCopy(*in.reader, &copy);
            // Below 0 the port has ended, above 0 a row was copied, and 0 means none is there yet.
            if (r < 0) {
                in.exhausted = true;
                continue;
            }
            if (r > 0) in.kept.push_back(std::move(copy));
            open = true;
            progressed |= r > 0;
            if (!waitOn) waitOn = &in;
        }
        // A stop leaves the loop too, and the node then counts as drained with what it has.
        if (!open || !running()) break;
        // Rows arriving on pin 0 meanwhile are kept as well, so that a
        // producer that also feeds (through other actions) the pins being
        // read is never held up by this action.
        if (first.port && !first.ended) {
            std::unique_ptr<OwnedRow> copy;
            int r = first.port->takeCopy(*first.reader, &copy);
            // Marked ended, not exhausted: rows may still be queued, and takePin0() hands those
            // out first.
            if (r < 0) first.ended = true;
            if (r > 0) first.queued.push_back(std::move(copy));
            progressed |= r > 0;
        }
        // Waits only after a round that brought no row on any pin, pin 0 included. waitOn is set
        // here, since a pin still open stored itself there.
        if (!progressed) waitOn->port->waitBriefly(*waitOn->reader);
    }
    node.drained = true;
}

OneRow* GraphRunner::pullLive(Node& node, InputPin& in) {
    if (in.exhausted) return nullptr;
    if (in.csv) {
        if (running() && in.csv->next(in.csvRow)) return &in.csvRow.row;
        if (in.csv->failed()) {
            MainUI::addLog(1, QStringLiteral("ERROR: input of '%1': %2").arg(node.id, in.csv->error()));
            failNode(node);
        }
        in.exhausted = true;
        return nullptr;
    }
    if (!in.port) {
        in.exhausted = true;
        return nullptr;
    }
    OneRow* r = in.port->take(*in.reader);
    if (!r) in.exhausted = true;
    return r;
}

// Consumers read the action's own output row, so the next step must not overwrite it before they
// are done. False means the run is ending and no further step should start.
bool GraphRunner::waitPortsFree(Node& node) {
    for (auto& o : node.outputs)
        if (!o.port->waitFree()) return false;
    return running();
}

void GraphRunner::deliver(Instance& ins) {
    Node& n = *ins.node;
    ActionItem* a = ins.action;
    for (size_t p = 0; p < n.outputs.size(); ++p) {
        if (!a->takeRowReady(int(p))) continue;
        ins.published = true;
        const OneRow& out = *a->getOutputRowForOutputPin(int(p));
        if (n.parallel()) {
            n.reorder->add(ins.seq, int(p), out);
            continue;
        }
        Output& o = n.outputs[p];
        writeSinks(n, o, out, ins.seq);
        o.port->publish(out);
    }
}

void GraphRunner::writeSinks(Node& n, Output& o, const OneRow& row, uint64_t seq) {
    bool lost = false;
    for (auto& s : o.sinks) {
        if (s.csv->failed()) {
            lost = true;
            continue;
        }
        if (s.csv->write(row)) continue;
        // The run ends as an error of this output before the action's next
        // step: it ends as on a stop (a mail server gets no goodbye that
        // would commit deletions), so nothing it did for a row that was not
        // kept takes effect. (Run in parallel, the other threads may have
        // done later rows meanwhile: those are named at the end.)
        MainUI::addLog(1, QStringLiteral("ERROR: output of '%1': %2").arg(n.id, s.csv->error()));
        lost = true;
        failNode(n);
    }
    if (lost && seq > 0) {
        std::lock_guard<std::mutex> lock(n.inputLock);
        if (n.unwritten.empty() || n.unwritten.back() != seq) n.unwritten.push_back(seq);
    }
}

void GraphRunner::failNode(Node& n) {
    n.action->hasError = 1;  // atomic, as the run state
    context.runState = GlobalParameters::Error;
}

void GraphRunner::runMerger(Node& n) {
    MainUI::setThreadLogContext(n.id);
    RowReorder::Item item;
    while (n.reorder->next(&item)) {
        Output& o = n.outputs[size_t(item.pin)];
        writeSinks(n, o, item.row->row, item.seq);
        if (o.port->waitFree()) o.port->publish(item.row->row);
    }
    waitPortsFree(n);
    endOutputs(n);
}

void GraphRunner::endOutputs(Node& n) {
    for (auto& o : n.outputs) o.port->end();
}

void GraphRunner::leaveInputs(Node& n) {
    for (auto& in : n.inputs)
        if (in->port) in->port->leave(*in->reader);
}

// Changing runState makes running() false for all actions, not just this one; the watcher in run()
// then wakes those that wait.
void GraphRunner::failAction(ActionItem* a, const QString& message) {
    MainUI::addLog(1, message);
    a->hasError = 1;
    context.runState = GlobalParameters::Error;
}

// An exception leaving a thread's function would end the process, so it becomes a failed run here.
// False means that f threw; a failure f reports itself still returns true, which is why
// runInstance() keeps its own ready flag.
template <class F>
bool GraphRunner::guarded(Instance& ins, F f) {
    try {
        f();
        return true;
    } catch (const std::exception& e) {
        failAction(ins.action, QStringLiteral("ERROR: the action failed: %1").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        failAction(ins.action, QStringLiteral("ERROR: the action failed with an unknown exception."));
    }
    return false;
}

void GraphRunner::noteMasterReady(Node& n) {
    // A look without the lock keeps this cheap, as it follows each step of the master. available()
    // takes no permit, so code waiting on the semaphore itself still gets its share.
    if (!n.parallel() || n.instances[0]->group.masterReady.available() == 0) return;
    std::lock_guard<std::mutex> lock(n.inputLock);
    if (n.masterReady) return;
    n.masterReady = true;
    n.inputWake.notify_all();
}

void GraphRunner::finishInstance(Instance& ins) {
    Node& n = *ins.node;
    // A row taken and left without any output row: the step that had it
    // ended on a stop or an error.
    if (ins.open && ins.seq > 0 && !ins.published && !running()) {
        std::lock_guard<std::mutex> lock(n.inputLock);
        n.unfinished.push_back(ins.seq);
    }
    if (!n.parallel()) {
        // Consumers are done with the last row; now the action may release
        // what its rows point at, then its outputs end and its inputs let go.
        waitPortsFree(n);
        guarded(ins, [&] { ins.action->close(); });
        endOutputs(n);
        leaveInputs(n);
        return;
    }
    // The rows of an instance run in parallel are copies: it may close at once.
    guarded(ins, [&] { ins.action->close(); });
    if (ins.open) {
        n.reorder->done(ins.seq);
        ins.open = false;
    }
    bool last;
    {
        std::lock_guard<std::mutex> lock(n.inputLock);
        if (ins.index == 0) n.masterEnded = true;
        last = --n.active == 0;
        n.inputWake.notify_all();
        if (last) leaveInputs(n);
    }
    if (last) n.reorder->finish();
}

void GraphRunner::runInstance(Instance& ins) {
    MainUI::setThreadLogContext(ins.logName);
    Node& n = *ins.node;
    ActionItem* a = ins.action;
    bool ready = false;
    guarded(ins, [&] {
        // A nonzero result means failure. ready stays false then, and also when the call throws.
        if (a->prepareRun()) failAction(a, QStringLiteral("ERROR: the action could not prepare its run."));
        else ready = true;
    });
    if (ins.index == 0) noteMasterReady(n);
    ActionItem::StepFunction step = nullptr;
    if (ready) {
        guarded(ins, [&] { step = a->setComputeStep(); });
        // The action may choose a step for this run; without one its preset stepFunction is used.
        // If setComputeStep() threw, the error is already reported and no second message follows.
        if (!step) step = a->stepFunction;
        if (!step && context.runState.load() != GlobalParameters::Error)
            failAction(a, QStringLiteral("ERROR: the action has no step function."));
    }
    while (step && running()) {
        // An instance run in parallel does not wait here: its rows were copied into the reorder
        // buffer.
        if (!n.parallel() && !waitPortsFree(n)) break;
        bool done = true;
        // A step that throws leaves its output row half made: it is not published.
        if (!guarded(ins, [&] { done = step(a); })) break;
        // Delivered before done is looked at, because the last step may have made a row too.
        deliver(ins);
        if (ins.index == 0) noteMasterReady(n);
        if (done) break;
    }
    // Reached on each path, also after a failed preparation: without it the outputs would not end
    // and the actions after this one would go on waiting.
    finishInstance(ins);
}

void GraphRunner::wakeEverything() {
    for (auto& n : nodes) {
        for (auto& ins : n->instances) ins->action->wakeAll();
        if (n->parallel()) {
            // Clones waiting for the master's set-up find the run ended.
            n->instances[0]->group.masterReady.release(1000);
            {
                // Notifying under the lock means a clone between its check and its wait cannot
                // miss the call.
                std::lock_guard<std::mutex> lock(n->inputLock);
                n->inputWake.notify_all();
            }
            n->reorder->wake();
        }
        for (auto& o : n->outputs) o.port->wake();
    }
}

void GraphRunner::requestStop() {
    // The flag is set first, so whoever wakes below finds running() false. The exchange turns only
    // Running into Stopping and keeps an Error already there.
    stopFlag = true;
    int expected = GlobalParameters::Running;
    context.runState.compare_exchange_strong(expected, GlobalParameters::Stopping);
    // Child processes are ended before the waits are woken, so an action held up by one can return
    // as well.
    endChildProcesses();
    wakeEverything();
}

void GraphRunner::finishSinks(Node& n, bool* anyError) {
    for (size_t p = 0; p < n.outputs.size(); ++p)
        for (auto& s : n.outputs[p].sinks) {
            // The header of a table without rows, when an instance of the
            // action set its columns.
            const OneRow* columns = n.action->getOutputRowForOutputPin(int(p));
            for (auto& ins : n.instances)
                if (columns->getNumberOfColumns() == 0) columns = ins->action->getOutputRowForOutputPin(int(p));
            // A write that failed during the run was reported then.
            const bool reported = s.csv->failed();
            s.csv->finish(columns);
            QString problem = reported ? QString() : s.csv->error();
            if (reported) *anyError = true;
            s.csv.reset();
            // What was written is kept, also after an error or a stop.
            if (!s.tempPath.isEmpty() && std::rename(QFile::encodeName(s.tempPath).constData(),
                                                     QFile::encodeName(s.path).constData()) != 0) {
                problem = QStringLiteral("cannot move '%1' to '%2'").arg(s.tempPath, s.path);
            } else {
                s.tempPath.clear();
            }
            if (!problem.isEmpty()) {
                logAs(n.id, 1, QStringLiteral("ERROR: output of '%1': %2").arg(n.id, problem));
                *anyError = true;
            }
        }
}

void GraphRunner::logMissingRows() {
    const QString why = stopFlag.load() ? QStringLiteral("the run was stopped") : QStringLiteral("the run ended in an error");
    for (auto& n : nodes) {
        if (!n->unfinished.empty())
            logAs(n->id, 2, QStringLiteral("WARNING: rows %1 of '%2' were not finished: %3")
                                .arg(rowList(n->unfinished), n->id, why));
        if (!n->unwritten.empty())
            logAs(n->id, 2, QStringLiteral("WARNING: rows %1 of '%2' were done but are not in its output, which "
                                           "could not be written")
                                .arg(rowList(n->unwritten), n->id));
    }
}

int GraphRunner::run() {
    if (!prepare()) {
        MainUI::addLog(1, QStringLiteral("ERROR: %1").arg(err));
        return 2;
    }
    for (auto& n : nodes) {
        if (!n->inputs.empty() && !n->inputs[0]->port && !n->inputs[0]->csv)
            MainUI::addLog(2, QStringLiteral("WARNING: input pin 0 of '%1' has no source; the action gets no rows.").arg(n->id));
        for (auto& ins : n->instances) {
            ins->action->hasError = 0;
            ins->action->hasWarning = 0;
        }
        n->active = int(n->instances.size());
    }
    context.runState = GlobalParameters::Running;

    std::vector<std::thread> threads;
    for (auto& n : nodes) {
        for (auto& ins : n->instances) threads.emplace_back([this, i = ins.get()] { runInstance(*i); });
        if (n->parallel()) threads.emplace_back([this, node = n.get()] { runMerger(*node); });
    }

    // A watcher: once the run is no longer in state 2 (an error, a stop),
    // every action is woken so that waits end and threads can finish.
    std::thread watcher([this] {
        bool woken = false;
        while (!finished.load()) {
            if (!woken && context.runState.load() != GlobalParameters::Running) {
                wakeEverything();
                woken = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    for (auto& t : threads) t.join();
    finished = true;
    watcher.join();
    endChildProcesses();

    bool anyError = context.runState.load() == GlobalParameters::Error;
    for (auto& n : nodes) {
        finishSinks(*n, &anyError);
        for (auto& ins : n->instances)
            if (ins->action->hasError) anyError = true;
    }
    logMissingRows();
    if (!anyError && !stopFlag.load()) context.runState = GlobalParameters::Done;
    if (stopFlag.load()) MainUI::addLog(2, QStringLiteral("WARNING: the run was stopped."));
    return (anyError || stopFlag.load()) ? 1 : 0;
}

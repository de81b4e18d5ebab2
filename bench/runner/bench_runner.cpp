// Rows per second through `quorvane run`, and heap allocations per row in an
// action's step and in the runner's copy of a published row.
#include "CellCodec.h"
#include "HostFunctions.h"
#include "OwnedRow.h"
#include "PinIO.h"
#include "TestRequestAction.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <new>

// Atomic because any thread may allocate. Relaxed order is enough, as the counter guards no other
// data.
static std::atomic<long long> allocations{0};

// Replaces the global operator new for the whole program; the default array form ends up here too.
// Memory taken straight from malloc() is not counted.
void* operator new(size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like exhausted memory, so a request for 0 bytes
    // asks for 1.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Both forms must use free(), because the memory comes from malloc() above.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr int kRows = 200000;

// Writes the input files on the first call and returns the same directory afterwards. The static
// QTemporaryDir removes it when the program exits.
const QTemporaryDir& workDir() {
    static QTemporaryDir dir;
    static bool made = false;
    // The files are locals of this block, so they are closed and flushed before a runner process
    // can open them.
    if (!made) {
        made = true;
        QFile csv(dir.filePath(QStringLiteral("in.csv")));
        csv.open(QIODevice::WriteOnly);
        QByteArray text = "recipient,name,city,n:int,x:double\n";
        for (int i = 0; i < kRows; ++i)
            text += "user" + QByteArray::number(i) + "@example.org,Somebody " + QByteArray::number(i % 977) +
                    ",\"Springfield, IL\"," + QByteArray::number(i) + "," + QByteArray::number(i * 0.25) + "\n";
        csv.write(text);
        QFile one(dir.filePath(QStringLiteral("one.xml")));
        one.open(QIODevice::WriteOnly);
        one.write("<Graph><TestRequest node='a'/></Graph>\n");
        QFile chain(dir.filePath(QStringLiteral("chain.xml")));
        chain.open(QIODevice::WriteOnly);
        chain.write("<Graph><TestRequest node='a'/><TestRequest node='b'/><TestRequest node='c'/>"
                    "<Link from='a' to='b'/><Link from='b' to='c'/></Graph>\n");
    }
    return dir;
}

// Runs one graph file in a new runner process per iteration, so process start, reading the CSV and
// writing the result are all in the time. The input always goes to node a; last names the node
// whose output is written and must exist in that graph.
void runGraph(benchmark::State& state, const char* graph, const char* last) {
    const QTemporaryDir& dir = workDir();
    // Set in this process before start(), because the child inherits its environment.
    qputenv("QUORVANE_PLUGINS", QUORVANE_PLUGIN_PATHS);
    for (auto _ : state) {
        QProcess p;
        p.start(QStringLiteral(QUORVANE_RUNNER),
                {QStringLiteral("run"), dir.filePath(QLatin1String(graph)), QStringLiteral("--no-remote"),
                 QStringLiteral("--in"), QStringLiteral("a=") + dir.filePath(QStringLiteral("in.csv")),
                 QStringLiteral("--out"), QLatin1String(last) + QStringLiteral("=/dev/null")});
        // -1 waits without a time limit, where the default would give up after 30 seconds.
        p.waitForFinished(-1);
        if (p.exitCode() != 0) state.SkipWithError(p.readAllStandardError().constData());
    }
    // kIsRate divides by the measured time: 3 iterations make 600000 rows over the total seconds.
    state.counters["rows/s"] = benchmark::Counter(double(kRows) * state.iterations(), benchmark::Counter::kIsRate);
}

// One pass-through action: CSV in, step, CSV out.
void BM_RunnerOneAction(benchmark::State& state) { runGraph(state, "one.xml", "a"); }
// Three linked actions: every row is handed over and copied twice more.
void BM_RunnerChainOfThree(benchmark::State& state) { runGraph(state, "chain.xml", "c"); }

// Hands out the same input row for ever.
class SameRow : public PinIO {
public:
    // The cells are pointers into buffer, so row is usable only as long as this object lives.
    SameRow() : buffer(4096) {
        row.setNumberOfColumns(3);
        row.setColName(0, QStringLiteral("recipient"));
        row.setColName(1, QStringLiteral("note"));
        row.setColName(2, QStringLiteral("n"));
        // The declared width of 4 must agree with the 4 bytes allocated and written for this cell
        // below.
        row.setMetaType(2, MetaInfo(MetaInfo::TypeInteger, 4));
        row.getAllColForWrite()[0] = bytesFromQString(&buffer, QStringLiteral("someone@example.org"));
        row.getAllColForWrite()[1] = bytesFromQString(&buffer, QStringLiteral("a note of some length"));
        char* n = buffer.alloc(4);
        CellCodec::writeInt(n, 42);
        row.getAllColForWrite()[2] = n;
    }
    // Never returns null, so the input has no end and the benchmark's loops decide the number of
    // rows. It allocates nothing, so the step's count holds no cost of the feed.
    OneRow* nextRow(ActionItem*, int) override { return &row; }
    OneRow row;
    RowBuffer buffer;
};

// The step of the test action, with remote work on (argument 1: every row
// goes through the request, its retry loop and the throttle check) or off
// (0), and the runner's deep copy of the row it publishes.
void BM_StepAllocationsPerRow(benchmark::State& state) {
    GlobalParameters gp;
    gp.runState = GlobalParameters::Running;
    // The argument is inverted here: 1 means remote work on, so noRemoteWork becomes 0.
    gp.noRemoteWork = state.range(0) ? 0 : 1;
    TestRequestAction action(XMLNode::emptyNode(), &gp);
    SameRow input;
    OwnedRow delivered;
    // The input is attached before prepareRun(), and the step function is fetched after it.
    action.pinIO = &input;
    action.prepareRun();
    ActionItem::StepFunction step = action.setComputeStep();
    for (int i = 0; i < 100; ++i) {  // warm-up: the first row sets up the columns
        step(&action);
        action.takeRowReady(0);
        // Same calls and same target row as in the measured loop, so allocations made only for a
        // first row fall outside the count.
        delivered.copyDeep(*action.getOutputRowForOutputPin(0));
    }
    long long stepAllocs = 0, copyAllocs = 0, rows = 0;
    for (auto _ : state) {
        // Three readings split the cost: with 1000 before, 1003 at mid and 1005 at the end, the
        // step gets 3 and the copy 2. The copy's share includes takeRowReady().
        long long before = allocations.load();
        step(&action);
        long long mid = allocations.load();
        action.takeRowReady(0);
        delivered.copyDeep(*action.getOutputRowForOutputPin(0));
        copyAllocs += allocations.load() - mid;
        stepAllocs += mid - before;
        ++rows;
    }
    if (state.range(0) && action.requestsMade < rows) state.SkipWithError("rows went by without a request");
    state.counters["step allocs/row"] = double(stepAllocs) / double(rows);
    state.counters["copy allocs/row"] = double(copyAllocs) / double(rows);
}

}  // namespace

// The work is done in a child process, whose CPU time is not in this thread's CPU clock, so real
// time is used.
BENCHMARK(BM_RunnerOneAction)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RunnerChainOfThree)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_StepAllocationsPerRow)->ArgName("remote")->Arg(0)->Arg(1);

// Written out instead of BENCHMARK_MAIN() so that the QCoreApplication exists before a benchmark
// runs and outlives them all.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

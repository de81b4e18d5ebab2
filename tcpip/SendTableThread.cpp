#include "SendTableThread.h"

#include "CompressThread.h"
#include "SendTableDestination.h"
#include "SendTablePipeline.h"
#include "SocketIo.h"

SendTableThread::SendTableThread(SendTablePipeline& pipeline) : pipeline(pipeline) {}

SendTableThread::~SendTableThread() { wait(); }

bool SendTableThread::write(SendBlock* block) {
    int32_t length = 0;
    const char* frame = block->frame(pipeline.compresses(), pipeline.run.mode, &length);
    SendTableDestination* d = block->destination;
    if (!d || d->writeFrame(pipeline.context, frame, length)) {
        delete block;
        return false;
    }
    block->used = 0;
    block->destination = nullptr;
    pipeline.freeBlocks->push(block);
    pipeline.freeBlocksEvent->signal();
    return true;
}

void SendTableThread::run() {
    const TableSendContext& context = pipeline.context;
    const auto stopped = [&context] { return context.stopped(); };
    const QByteArray& meta = pipeline.metaDataFrame;
    // A receiver drops a connection that stays silent before its meta-data,
    // and a destination's first row may come at any time: each is described
    // as soon as it is connected.
    bool connected = true;
    for (SendTableDestination* d : pipeline.destinations) {
        if (d->connect(context) || d->writeFrame(context, meta.constData(), int32_t(meta.size()))) {
            connected = false;
            break;
        }
    }
    // The streams are whole only when the end item comes while the run still
    // goes on: a compression thread that gives up on a stop passes an end
    // item on too.
    bool whole = false;
    SendBlock* block = nullptr;
    if (connected && pipeline.compresses()) {
        const size_t T = pipeline.compressThreads.size();
        size_t i = 0;
        for (;;) {
            CompressThread& from = *pipeline.compressThreads[i];
            if (!popOrWait(from.output, from.outputEvent, stopped, &block)) break;
            if (!block) {
                whole = !context.stopped() && !pipeline.cut.load();
                break;
            }
            i = (i + 1) % T;
            if (!write(block)) break;
        }
    } else if (connected) {
        while (popOrWait(*pipeline.sendQueue, *pipeline.sendQueueEvent, stopped, &block)) {
            if (!block) {
                whole = !context.stopped() && !pipeline.cut.load();
                break;
            }
            if (!write(block)) break;
        }
    }
    // Once whole, a stop that comes now lets the end markers share one short deadline.
    const int64_t stopDeadline = SocketIo::nowMs() + SendTableDestination::closingWhileStoppedMs;
    for (SendTableDestination* d : pipeline.destinations) d->close(context, whole, stopDeadline);
    // A step thread waiting for a holder looks at the run state again.
    pipeline.freeBlocksEvent->signal();
}

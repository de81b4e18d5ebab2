#include "SendTableThread.h"

#include "CompressThread.h"
#include "SendTableDestination.h"
#include "SendTablePipeline.h"
#include "SocketIo.h"

SendTableThread::SendTableThread(SendTablePipeline& pipeline) : pipeline(pipeline) {}

SendTableThread::~SendTableThread() { wait(); }

bool SendTableThread::write(SendBlock* block) {
    const SendTablePipeline::Settings& s = pipeline.run;
    const bool compressed = pipeline.compresses();
    int32_t length = 0;
    const char* frame = block->frame(compressed, s.mode, &length);
    SendTableDestination* d = block->destination;
    if (!d || d->writeFrame(pipeline.context, frame, length, block->isMetaData())) {
        delete block;
        return false;
    }
    if (block->isMetaData()) block->endMetaData(s.blockSize, compressed);
    block->used = 0;
    block->destination = nullptr;
    pipeline.freeBlocks->push(block);
    pipeline.freeBlocksEvent->signal();
    return true;
}

void SendTableThread::run() {
    const TableSendContext& context = pipeline.context;
    const auto stopped = [&context] { return context.stopped(); };
    bool connected = true;
    for (SendTableDestination* d : pipeline.destinations) {
        if (d->connect(context)) {
            connected = false;
            break;
        }
    }
    SendBlock* block = nullptr;
    if (connected && pipeline.compresses()) {
        const size_t T = pipeline.compressThreads.size();
        size_t i = 0;
        for (;;) {
            CompressThread& from = *pipeline.compressThreads[i];
            if (!popOrWait(from.output, from.outputEvent, stopped, &block) || !block) break;
            i = (i + 1) % T;
            if (!write(block)) break;
        }
    } else if (connected) {
        while (popOrWait(*pipeline.sendQueue, *pipeline.sendQueueEvent, stopped, &block) && block)
            if (!write(block)) break;
    }
    const QByteArray& rowless = pipeline.rowlessMetaData;
    // On a stop, the closing writes of all destinations share one short deadline.
    const int64_t stopDeadline = SocketIo::nowMs() + SendTableDestination::closingWhileStoppedMs;
    for (SendTableDestination* d : pipeline.destinations)
        d->close(context, rowless.constData(), int32_t(rowless.size()), stopDeadline);
    // A step thread waiting for a holder looks at the run state again.
    pipeline.freeBlocksEvent->signal();
}

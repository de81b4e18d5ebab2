/*
 * Sets up, feeds and takes down the threads and queues of one run. start builds the meta-data
 * frame, pool and queues before it starts a thread, takeFreeBlock and queueBlock then serve the
 * step thread, and stop raises the flag, wakes, joins and only then frees. Outside a run, started
 * is false and the calls that hand blocks over do nothing with the queues.
 */
#include "SendTablePipeline.h"

#include "CompressThread.h"
#include "SendTableDestination.h"
#include "SendTableThread.h"

namespace {
constexpr int64_t maxBlockMiB = 100;
}

SendTablePipeline::SendTablePipeline() = default;

SendTablePipeline::~SendTablePipeline() { stop(); }

bool SendTablePipeline::blockSizeFromSetting(int64_t mebibytes, int32_t* blockSize, QString* error) {
    if (mebibytes < 1 || mebibytes > maxBlockMiB) {
        if (error)
            *error = QStringLiteral("invalid buffer size %1 MB: the buffer size is from 1 to %2 MB")
                         .arg(mebibytes)
                         .arg(maxBlockMiB);
        return false;
    }
    *blockSize = int32_t(mebibytes * 1048576);
    return true;
}

void SendTablePipeline::start(const Settings& settings, const std::vector<SendTableDestination*>& list,
                              const StreamDescription& description) {
    // Ends a run still going. It raises stopRequested, so the flag is cleared only after it.
    stop();
    run = settings;
    // queueBlock takes a remainder by this count, so it must not be 0.
    if (run.threadCount < 1) run.threadCount = 1;
    destinations = list;
    nextCompressThread = 0;
    context.stopRequested.store(false);
    cut.store(false);

    // Built here, on the step thread, so that the sending thread only writes it.
    SendBlock meta;
    meta.prepareMetaData(description.payloadSize(), run.blockSize, compresses());
    meta.used = uint32_t(description.write(meta.data) - meta.data);
    if (compresses()) meta.compress();
    int32_t length = 0;
    const char* frame = meta.frame(compresses(), run.mode, &length);
    // Copies the bytes, because frame points into the buffer of meta, which ends with this
    // function.
    metaDataFrame = QByteArray(frame, length);

    freeBlocks.reset(new BlockQueue<SendBlock>(true));
    for (uint32_t i = 0; i < run.poolSize; ++i) freeBlocks->push(new SendBlock);
    if (!compresses()) sendQueue.reset(new BlockQueue<SendBlock>(true));
    {
        std::lock_guard<std::mutex> lock(wakeMutex);
        freeBlocksEvent.reset(new WakeEvent);
        if (compresses()) {
            for (int i = 0; i < run.threadCount; ++i) compressThreads.emplace_back(new CompressThread(context));
        } else {
            sendQueueEvent.reset(new WakeEvent);
        }
        started = true;
    }
    // Started only once the list is complete, as the sending thread indexes it without a lock.
    for (auto& t : compressThreads) t->start();
    sendThread.reset(new SendTableThread(*this));
    sendThread->start();
}

SendBlock* SendTablePipeline::takeFreeBlock() {
    if (!started) return nullptr;
    SendBlock* block = nullptr;
    const auto stopped = [this] { return context.stopped(); };
    if (!popOrWait(*freeBlocks, *freeBlocksEvent, stopped, &block)) return nullptr;
    return block;
}

// Takes over the block, and frees it when no run is started.
void SendTablePipeline::queueBlock(SendBlock* block) {
    if (!started) {
        delete block;
        return;
    }
    if (!compresses()) {
        sendQueue->push(block);
        sendQueueEvent->signal();
        return;
    }
    CompressThread& to = *compressThreads[size_t(nextCompressThread)];
    to.input.push(block);
    to.inputEvent.signal();
    // With three threads, items 0, 1, 2, 3 go to threads 0, 1, 2, 0. The sending thread also
    // begins at 0, so both must step by one per item.
    nextCompressThread = (nextCompressThread + 1) % run.threadCount;
}

void SendTablePipeline::waitForSending() {
    if (sendThread) sendThread->wait();
}

void SendTablePipeline::wakeAll() {
    std::lock_guard<std::mutex> lock(wakeMutex);
    if (!started) return;
    freeBlocksEvent->signal();
    if (sendQueueEvent) sendQueueEvent->signal();
    for (auto it = compressThreads.rbegin(); it != compressThreads.rend(); ++it) (*it)->wake();
}

void SendTablePipeline::stop() {
    if (!started) return;
    // Set before the wake: a waiter woken earlier would see no stop and sleep again.
    context.stopRequested.store(true);
    wakeAll();
    sendThread->wait();
    sendThread.reset();
    for (auto it = compressThreads.rbegin(); it != compressThreads.rend(); ++it) (*it)->wait();
    {
        // Keeps wakeAll, called from another thread, from signalling an event that is being freed.
        std::lock_guard<std::mutex> lock(wakeMutex);
        started = false;
        compressThreads.clear();
        freeBlocksEvent.reset();
        sendQueueEvent.reset();
    }
    // Freed after the joins, since the threads use these queues until they end.
    freeBlocks.reset();
    sendQueue.reset();
    destinations.clear();
}

#pragma once
// The table sender's hand-over of blocks from the step thread to the
// sockets: the pool of free holders, the compression threads (or the plain
// queue) and the sending thread, for one run.
//
//   step thread:        takeFreeBlock -> fill -> queueBlock ... queueBlock(nullptr) -> waitForSending
//   compression k:      input k -> compress -> output k          (Snappy mode only)
//   sending thread:     connect every destination and write its meta-data frame at once, then
//                       output 0, 1, ..., T-1, 0, ... (or the plain queue) -> write the frame -> pool;
//                       after the end item every connected destination gets the end marker and the
//                       sender waits for the receiver's close; after a stop, a failure or cutAtEnd
//                       none does.
//
// Every queue has one producer and one consumer and no lock; every wait
// gives up when the context says stop. The k-th item handed on (the end
// item included) goes to compression thread k mod T, and the sending thread
// collects in the same rotation, so each destination's frames leave in the
// order its blocks were filled.

#include "BlockQueue.h"
#include "SendBlock.h"
#include "StreamDescription.h"
#include "TableSendContext.h"
#include "TableStream.h"
#include "WakeEvent.h"

#include <QByteArray>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CompressThread;
class SendTableDestination;
class SendTableThread;

class SendTablePipeline {
public:
    struct Settings {
        int threadCount = 1;  // compression threads T; below 1 counts as 1
        uint32_t poolSize = 12;
        int32_t blockSize = 1048576;  // S bytes
        uint8_t mode = TableStream::modeSnappy;
    };

    SendTablePipeline();
    ~SendTablePipeline();
    SendTablePipeline(const SendTablePipeline&) = delete;
    SendTablePipeline& operator=(const SendTablePipeline&) = delete;

    // The owner fills in the run state, listener and time-outs before start.
    TableSendContext context;

    // A block size setting in MiB: 1..100, else false with the reason.
    static bool blockSizeFromSetting(int64_t mebibytes, int32_t* blockSize, QString* error);

    // Step thread, on the first routed row: makes the pool of poolSize
    // holders (without buffers), the queues and the compression threads, and
    // starts the sending thread over the destinations in connection order
    // (the owner keeps them alive until stop). `description` is the run's
    // meta-data, the same for every destination; each gets it right after
    // its greeting, so that no receiver waits on a silent connection for a
    // destination whose first row comes late.
    void start(const Settings& settings, const std::vector<SendTableDestination*>& destinations,
               const StreamDescription& description);
    bool isStarted() const { return started; }
    const Settings& settings() const { return run; }
    bool compresses() const { return TableStream::isCompressed(run.mode); }

    // Step thread. A free holder, null when the run stops or a stop is requested.
    SendBlock* takeFreeBlock();
    // Step thread. Hands a filled block, or the end item (null), on.
    void queueBlock(SendBlock* block);
    // Step thread, before the end item of a run that fails: the blocks
    // already handed on are still written, then every destination is closed
    // without the end marker, so that its receiver sees a stream cut short.
    void cutAtEnd() { cut.store(true); }
    // Step thread, after the end item: returns once the sending thread has ended.
    void waitForSending();

    // Any thread (the host's stop comes from another one): wakes every wait
    // so that it looks at the stop again.
    void wakeAll();
    // The owner's close: sets the stop flag, wakes and joins every thread and
    // frees the pool and the queues with their holders. The destinations are
    // left to the owner (the sending thread has closed them). Idempotent.
    void stop();

private:
    friend class SendTableThread;

    Settings run;
    // Guards `started`, the two events and the list of compression threads
    // against wakeAll from another thread while start or stop makes or frees
    // them; the threads that use them run only in between.
    std::mutex wakeMutex;
    bool started = false;
    std::vector<SendTableDestination*> destinations;
    // The run's meta-data frame, built once on the step thread.
    QByteArray metaDataFrame;

    std::unique_ptr<BlockQueue<SendBlock>> freeBlocks;
    std::unique_ptr<WakeEvent> freeBlocksEvent;
    std::unique_ptr<BlockQueue<SendBlock>> sendQueue;
    std::unique_ptr<WakeEvent> sendQueueEvent;
    std::vector<std::unique_ptr<CompressThread>> compressThreads;
    std::unique_ptr<SendTableThread> sendThread;
    int nextCompressThread = 0;
    std::atomic<bool> cut{false};
};

/*
 * Compresses blocks one at a time and passes each pointer on in the order it came, until the end
 * item or a stop.
 */
#include "CompressThread.h"

#include "TableSendContext.h"

CompressThread::CompressThread(const TableSendContext& context) : context(context) {}

CompressThread::~CompressThread() {
    wait();
}

void CompressThread::wake() {
    inputEvent.signal();
    outputEvent.signal();
}

void CompressThread::run() {
    SendBlock* block = nullptr;
    const auto stopped = [this] { return context.stopped(); };
    while (popOrWait(input, inputEvent, stopped, &block) && block) {
        block->compress();
        output.push(block);
        outputEvent.signal();
    }
    // A stop sends the end item too.
    output.push(nullptr);
    outputEvent.signal();
}

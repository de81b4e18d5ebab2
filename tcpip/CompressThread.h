#pragma once
// One compression thread of the table sender: takes filled blocks from its
// input queue, compresses each into the block's own compressed area (raw
// Snappy) and hands it to the sending thread through its output queue. The
// end item (null) is passed on, and the thread ends after it or on a stop.

#include "BlockQueue.h"
#include "JoinableThread.h"
#include "SendBlock.h"
#include "WakeEvent.h"

struct TableSendContext;

class CompressThread : public JoinableThread {
public:
    explicit CompressThread(const TableSendContext& context);
    // Holders still queued are freed with their buffers.
    ~CompressThread() override;

    // Producer: the step thread.
    BlockQueue<SendBlock> input{true};
    WakeEvent inputEvent;
    // Consumer: the sending thread.
    BlockQueue<SendBlock> output{true};
    WakeEvent outputEvent;

    // Signals both events, so that a wait on either looks at the stop again.
    void wake();

protected:
    void run() override;

private:
    const TableSendContext& context;
};

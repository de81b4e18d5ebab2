#pragma once
// The table sender's one sending thread: connects every destination, then
// writes the blocks in the order the step filled them, gives each holder
// back to the pool, and ends every connected destination. It alone uses the
// destinations' sockets while it runs.

#include "JoinableThread.h"

class SendBlock;
class SendTablePipeline;

class SendTableThread : public JoinableThread {
public:
    explicit SendTableThread(SendTablePipeline& pipeline);
    ~SendTableThread() override;

protected:
    void run() override;

private:
    // False when the sending must end (the block is then freed).
    bool write(SendBlock* block);

    SendTablePipeline& pipeline;
};

/*
 * Reads one accepted connection from its meta-data frame to its end and passes the filled blocks
 * to the step. run() has the stream reader take the meta-data, tells the owner the outcome through
 * settle(), and goes on to readBlocks() only for an accepted stream. There each data frame is read
 * into a holder from the free ring and pushed on the full ring; giveBackBlock() returns the holder
 * later. The stop flag and the run state end the waits, and socketMutex guards the socket number
 * against threads that request a stop.
 */
#include "TableReceiverThread.h"

#include "SocketLayer.h"
#include "TableReceiverOwner.h"

#include <sys/socket.h>
#include <unistd.h>

namespace {
// Clamped while still signed: a count of -1, 0 or 1 gives 2 holders, where a bare cast of -1 would
// give 4294967295.
uint32_t holderCount(int bufferCount) { return uint32_t(bufferCount < 2 ? 2 : bufferCount); }
}  // namespace

TableReceiverThread::TableReceiverThread(const Setup& setup, int socket)
    : setup(setup),
      fd(socket),
      freeRing(holderCount(setup.bufferCount) + 2),
      fullRing(holderCount(setup.bufferCount) + 2),
      peerName(setup.peerName.isEmpty() ? SocketLayer::peerAddress(socket) : setup.peerName),
      source(socket, SocketIo::StopCheck{setup.runState, &stopFlag}),
      streamReader(source) {
    for (uint32_t i = 0; i < holderCount(setup.bufferCount); ++i) {
        ReceivedBlock* block = new ReceivedBlock;
        block->owner = this;
        freeRing.push(block);
    }
}

TableReceiverThread::~TableReceiverThread() {
    requestStop();
    wait();
    // After a finished run() fd is already -1 and this does nothing; it matters for a thread that
    // never ran.
    closeSocket();
}

void TableReceiverThread::requestStop() {
    // The flag is set before the signal, so that a thread woken in takeFreeBlock() finds it set.
    stopFlag.store(true, std::memory_order_release);
    freeEvent.signal();
    QMutexLocker lock(&socketMutex);
    // Under the mutex the number cannot be closed, and reused for another descriptor, between the
    // test and the shutdown.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void TableReceiverThread::closeSocket() {
    QMutexLocker lock(&socketMutex);
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void TableReceiverThread::giveBackBlock(ReceivedBlock* block) {
    TableReceiverThread* owner = block->owner;
    owner->freeRing.push(block);
    owner->freeEvent.signal();
}

ReceivedBlock* TableReceiverThread::takeFreeBlock() {
    const SocketIo::StopCheck stopped{setup.runState, &stopFlag};
    if (ReceivedBlock* block = freeRing.pop()) return block;
    for (;;) {
        // Armed before the second look: a holder given back after the first pop is either found
        // below or signals the armed event.
        freeEvent.arm();
        if (stopped()) {
            freeEvent.cancel();
            return nullptr;
        }
        if (ReceivedBlock* block = freeRing.pop()) {
            freeEvent.cancel();
            return block;
        }
        // Bounded, so that a stop without a signal is still seen soon.
        if (!freeEvent.wait(SocketIo::sliceMs)) freeEvent.cancel();
        if (stopped()) return nullptr;
        if (ReceivedBlock* block = freeRing.pop()) return block;
    }
}

void TableReceiverThread::settle(Outcome outcome) {
    // Stored first, because the owner may ask outcome() inside emitterSettled().
    state.store(outcome, std::memory_order_release);
    if (setup.owner) setup.owner->emitterSettled(this);
}

void TableReceiverThread::run() {
    TableStreamReader::FirstEmitter first;
    first.mode = setup.firstMode;
    first.description = setup.firstDescription;
    source.setTimeout(setup.silenceTimeoutMs);
    const TableStreamReader::Status status =
        streamReader.readMetaData(setup.firstDescription ? &first : nullptr, setup.limitToOne);
    // Only the meta-data stage is timed: an accepted emitter may stay silent between blocks for
    // any length of time.
    source.setTimeout(-1);
    switch (status) {
    case TableStreamReader::Ok: settle(Described); break;
    case TableStreamReader::End:
        // A sender always describes its columns, even for a table without
        // rows: these are stray bytes, not an emitter, and they fail the run
        // like any connection that breaks off inside its meta-data.
        if (setup.owner) {
            setup.owner->log(1, QStringLiteral("Protocol Error: an end marker in place of the meta-data frame (emitter %1)")
                                    .arg(peerName));
            setup.owner->runFailed();
        }
        settle(Refused);
        break;
    case TableStreamReader::Closed: settle(Spurious); break;
    case TableStreamReader::Stopped: settle(Stopped); break;
    case TableStreamReader::Failed:
        if (setup.owner) {
            // Before its meta-data a connection is not yet an emitter: only its
            // address tells the user which peer sent what was refused.
            QString text = streamReader.error();
            if (streamReader.connectionLost()) {
                text = QStringLiteral("Protocol Error: the meta-data frame was cut short (emitter %1): %2")
                           .arg(peerName, text);
            } else if (text.startsWith(QLatin1String("Protocol Error")) ||
                       text.startsWith(QLatin1String("Transmission Error"))) {
                text += QStringLiteral(" (emitter %1)").arg(peerName);
            }
            setup.owner->log(1, text);
            setup.owner->runFailed();
        }
        settle(Refused);
        break;
    }
    if (status == TableStreamReader::Ok) readBlocks();
    closeSocket();
    // Published after the last push and after cutShort is written, so that a step which sees
    // hasEnded() can rely on both. The signal comes last, so that the step it wakes finds the flag
    // set.
    ended.store(true, std::memory_order_release);
    if (setup.mainEvent) setup.mainEvent->signal();
}

void TableReceiverThread::readBlocks() {
    const int32_t blockSize = streamReader.description().blockSize;
    for (;;) {
        // The length is read before a holder is taken, so an idle connection or an end marker ties
        // up none.
        TableStreamReader::Status status = streamReader.nextFrame();
        if (status == TableStreamReader::Ok) {
            ReceivedBlock* block = takeFreeBlock();
            if (!block) return;
            // capacity records the block size the buffer was made for, not its length, which is
            // blockCapacity(); a holder that comes back is reused without a new allocation.
            if (!block->data || block->capacity != blockSize) {
                block->data.reset(new char[size_t(streamReader.blockCapacity())]);
                block->capacity = blockSize;
            }
            int32_t length = 0;
            status = streamReader.readBlock(block->data.get(), &length);
            if (status == TableStreamReader::Ok) {
                block->end = block->data.get() + length;
                fullRing.push(block);
                if (setup.mainEvent) setup.mainEvent->signal();
                continue;
            }
            // Kept aside, not pushed: the free ring has the step as its only producer.
            unfilled.reset(block);
        }
        if (status == TableStreamReader::Failed && streamReader.connectionLost()) {
            cutShort = QStringLiteral("Error: the stream of emitter %1 ended before its end marker (%2)")
                           .arg(peerName, streamReader.error());
        } else if (status == TableStreamReader::Failed && setup.owner) {
            // A refused frame is reported at once, even while earlier blocks still wait in the
            // full ring.
            setup.owner->log(1, streamReader.error());
            setup.owner->runFailed();
        }
        return;
    }
}

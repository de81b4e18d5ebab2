#pragma once
// The thread that reads one accepted connection of the table receiver: the
// meta-data frame with its checks, then one data frame at a time into its
// block holders, handed to the step through a ring and a wake event. It owns
// the socket and closes it; other threads only shut it down.
//
//   free ring:  step -> thread (empty holders; giveBackBlock)
//   full ring:  thread -> step (filled blocks; takeBlock), each push signals the step's event

#include "BlockRing.h"
#include "ReceivedBlock.h"
#include "SocketStreamSource.h"
#include "TableStreamReader.h"
#include "WakeEvent.h"

#include <QMutex>
#include <QThread>
#include <atomic>
#include <memory>

class TableReceiverOwner;

class TableReceiverThread : public QThread {
public:
    // How the connection's meta-data stage ended.
    enum Outcome {
        Pending,    // not over yet
        Described,  // the meta-data frame was accepted; blocks follow
        Spurious,   // closed or silent before the first byte of its meta-data frame (a port probe):
                    // no error was reported; the owner rejects it
        Refused,    // an error, reported at level 1 and the run failed
        Stopped     // the run stopped or a stop was requested
    };

    struct Setup {
        TableReceiverOwner* owner = nullptr;
        // The step's event, signalled after each block and when the thread ends.
        WakeEvent* mainEvent = nullptr;
        const std::atomic<int>* runState = nullptr;
        int index = 0;
        // Block holders of the connection, at least 2.
        int bufferCount = 10;
        // Longest wait for the first bytes of the meta-data frame, and for each
        // later arrival within it; negative: none.
        int silenceTimeoutMs = 60000;
        bool limitToOne = true;
        // Null for the first emitter of a run; else its mode and columns, which
        // this emitter must match (kept alive by the owner).
        const StreamDescription* firstDescription = nullptr;
        uint8_t firstMode = 0;
        // The peer's address for messages, taken at the accept: a peer that
        // has already gone has none to ask for. Empty: asked of the socket.
        QString peerName;
    };

    TableReceiverThread(const Setup& setup, int socket);
    // Stops and waits for the thread; frees the holders in both rings and
    // closes the socket if the thread never ran. A block the step still holds
    // is the step's to free (its owner pointer then dangles).
    ~TableReceiverThread() override;

    // Any thread: the thread stops at its next wait (within a slice).
    void requestStop();

    // Step: the next filled block, or null.
    ReceivedBlock* takeBlock() { return fullRing.pop(); }
    // Step: an empty holder goes back to the thread that owns it.
    static void giveBackBlock(ReceivedBlock* block);
    // True once the thread has handed over its last block (then look at the
    // full ring once more).
    bool hasEnded() const { return ended.load(std::memory_order_acquire); }
    Outcome outcome() const { return Outcome(state.load(std::memory_order_acquire)); }
    // Once ended: the error of a described stream that the connection broke
    // off before its end marker (its sender stopped, failed or died), empty
    // otherwise. The thread reports nothing itself, so that the step can
    // first hand out the blocks that did arrive.
    const QString& cutShortError() const { return cutShort; }
    int index() const { return setup.index; }
    // The connection's mode, columns and block size, once the outcome is Described.
    const TableStreamReader& reader() const { return streamReader; }
    // The owner's handle on the holders' wait (its wakeAll signals it).
    WakeEvent& wakeEvent() { return freeEvent; }

protected:
    void run() override;

private:
    ReceivedBlock* takeFreeBlock();
    void settle(Outcome outcome);
    void readBlocks();
    void closeSocket();

    const Setup setup;
    std::atomic<bool> stopFlag{false};
    std::atomic<bool> ended{false};
    std::atomic<int> state{Pending};
    QMutex socketMutex;
    int fd;
    WakeEvent freeEvent{true};
    BlockRing<ReceivedBlock> freeRing;
    BlockRing<ReceivedBlock> fullRing;
    // A holder taken but not filled when the reading ended.
    std::unique_ptr<ReceivedBlock> unfilled;
    // Taken at the start: once the sender has reset the connection the
    // socket no longer names its peer.
    QString peerName;
    // Written before `ended` is published.
    QString cutShort;
    SocketStreamSource source;
    TableStreamReader streamReader;
};

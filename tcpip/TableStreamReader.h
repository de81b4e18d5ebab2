#pragma once
// The receiving side of one table-stream connection, after the greeting:
// reads and checks the meta-data frame, then one data frame at a time into
// the caller's block holders. Every length from the peer is checked before a
// buffer is sized or read from it, and every block is checked row by row
// before it is handed out, so that the step can decode it without checks.

#include "RowUnpacker.h"
#include "StreamDescription.h"

#include <QString>
#include <cstdint>
#include <memory>

class TableStreamSource;

class TableStreamReader {
public:
    enum Status {
        Ok,       // the frame was read and accepted
        End,      // the emitter's stream has ended: a negative data-frame length;
                  // from readMetaData, the 4 bytes of an end marker and then a close
                  // or silence: no stream at all, which the caller refuses
        Stopped,  // the source gave up on a stop, without a message
        Failed,   // an error; error() holds its message (log level 1)
        Closed    // the connection ended before the first byte of its meta-data
                  // frame (a port probe); error() holds the reception error
    };

    // What a later emitter is checked against: the first emitter's mode and columns.
    struct FirstEmitter {
        uint8_t mode = 0;
        const StreamDescription* description = nullptr;
    };

    explicit TableStreamReader(TableStreamSource& source);
    ~TableStreamReader();
    TableStreamReader(const TableStreamReader&) = delete;
    TableStreamReader& operator=(const TableStreamReader&) = delete;

    // Reads the meta-data frame. With `first` (a later emitter) the mode must
    // match before the body is read; with limitToOne the emitter is refused
    // once its body was read whole; then its columns must match. Only the
    // end marker and a close: End.
    Status readMetaData(const FirstEmitter* first, bool limitToOne);

    // Reads the next data frame's length and checks it against this emitter's
    // limits (Bound(B) compressed, B + 4 plain); Ok leaves the frame's body
    // to readBlock.
    Status nextFrame();
    // Reads the body of the frame announced by nextFrame into block, which has
    // room for blockCapacity() bytes, and checks its rows; stores its length.
    Status readBlock(char* block, int32_t* length);

    uint8_t mode() const { return streamMode; }
    bool compressed() const;
    const StreamDescription& description() const { return stream; }
    const RowUnpacker& unpacker() const { return rows; }
    int32_t blockCapacity() const { return stream.blockSize + 4; }
    const QString& error() const { return message; }
    // After Failed: true when the connection failed it (a receive failed or
    // the peer closed), not the bytes that came.
    bool connectionLost() const { return lost; }

private:
    Status fail(const QString& text);
    Status receive(char* dst, int n);

    TableStreamSource& source;
    uint8_t streamMode = 0;
    StreamDescription stream;
    RowUnpacker rows;
    int32_t frameSize = 0;
    bool described = false;
    // Compressed data frames land here first (Bound(B) bytes, made once).
    std::unique_ptr<char[]> scratch;
    QString message;
    bool lost = false;
};

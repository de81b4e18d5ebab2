#pragma once
// A block holder of the table receiver: the rows of one data frame, owned by
// the connection thread that filled it and lent to the step until its last
// row has been handed out.

#include <cstdint>
#include <memory>

class TableReceiverThread;

struct ReceivedBlock {
    // B + 4 bytes, made the first time the holder is filled.
    std::unique_ptr<char[]> data;
    // Just past the block's bytes.
    char* end = nullptr;
    // B, the block size of the connection.
    int32_t capacity = 0;
    TableReceiverThread* owner = nullptr;
};

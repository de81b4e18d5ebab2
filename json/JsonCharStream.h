#pragma once

// A source of bytes for the JSON tokenizer. Converters (which decode another
// stream) override setBufferSize/setSource/getSource/reset; streams that read
// raw data themselves only implement read().
class JsonCharStream
{
public:
    virtual ~JsonCharStream() = default;

    // Delivers at most max bytes into buffer and returns their number:
    // 0 when the data is exhausted, a negative number on failure.
    virtual int read(char* buffer, int max) = 0;

    // Tells a converter how many bytes its reader will ask for at most.
    virtual void setBufferSize(int size) {}
    virtual void setSource(JsonCharStream* source) {}
    virtual JsonCharStream* getSource() { return nullptr; }
    // Forgets any state of an earlier input.
    virtual void reset() {}
};

/*
 * Converts a column description to and from the bytes of the meta-data payload, and compares a
 * later stream's columns with the first one's. write() lays the fields out in the order in which
 * read() takes them back: head, sort records, meta-type records, names. The name encoding is
 * spelled out separately in nameSize(), write() and read(), so a change to the count header or to
 * the closing zero has to be made in all three.
 */
#include "StreamDescription.h"

#include "TableStream.h"


namespace {

const QString malformed = QStringLiteral("Protocol Error: meta-data block malformed");

int64_t nameSize(const QString& name) {
    // Count header of L = units + 1, the units and the writer's 2-byte zero.
    int header = 1;
    // The limit is 127, not 128, to match the loop in write(). A name of 125 units has L = 126 and
    // a 1-byte header; one of 126 units has L = 127 and a 2-byte header, so it takes 2 + 252 + 2 =
    // 256 bytes.
    for (uint32_t L = uint32_t(name.size()) + 1; L >= 127; L >>= 7) ++header;
    return header + int64_t(name.size()) * 2 + 2;
}

}  // namespace

int32_t StreamDescription::integerCount() const {
    int32_t n = 0;
    for (const MetaInfo& m : metaTypes) n += m.isInteger();
    return n;
}

int32_t StreamDescription::doubleCount() const {
    int32_t n = 0;
    for (const MetaInfo& m : metaTypes) n += m.isDouble();
    return n;
}

int64_t StreamDescription::payloadSize() const {
    int64_t size = TableStream::metaPayloadHead + int64_t(sorts.size()) * SortInfos::memSize() +
                   int64_t(metaTypes.size()) * MetaInfo::memSize();
    for (const QString& name : names) size += nameSize(name);
    return size;
}

char* StreamDescription::write(char* dst) const {
    TableStream::writeInt32(dst, cellCount());
    TableStream::writeInt32(dst + 4, blockSize);
    TableStream::writeInt32(dst + 8, int32_t(sorts.size()));
    dst += TableStream::metaPayloadHead;
    for (const SortInfos& s : sorts) {
        s.write(dst);
        dst += SortInfos::memSize();
    }
    for (const MetaInfo& m : metaTypes) {
        m.saveInBuffer(dst);
        dst += MetaInfo::memSize();
    }
    for (int i = 0; i < cellCount(); ++i) {
        const QString name = i < names.size() ? names[i] : QString();
        const int units = name.size();
        uint32_t L = uint32_t(units) + 1;
        // The low seven bits go first with the top bit clear; the set top bit of the last byte
        // tells the reader where the header ends. For 200 units L is 201: the loop writes 73 and
        // leaves 1, then 0x81 follows, and 73 + 1 x 128 gives 201 again.
        while (L >= 127) {
            *dst++ = char(L & 0x7F);
            L >>= 7;
        }
        *dst++ = char(0x80 + L);
        for (int u = 0; u < units; ++u) {
            const char16_t unit = char16_t(name[u].unicode());
            *dst++ = char(unit & 0xFF);
            *dst++ = char(unit >> 8);
        }
        *dst++ = 0;
        *dst++ = 0;
    }
    return dst;
}

// Every refusal leaves `out` as an empty description, even one that comes after some names were
// read.
bool StreamDescription::read(const char* payload, int64_t size, StreamDescription* out, QString* error) {
    *out = StreamDescription();
    if (size < TableStream::metaPayloadHead) {
        *error = malformed;
        return false;
    }
    const int32_t n = TableStream::readInt32(payload);
    const int32_t blockSize = TableStream::readInt32(payload + 4);
    const int32_t k = TableStream::readInt32(payload + 8);
    if (n < 0 || k < 0) {
        *error = malformed;
        return false;
    }
    if (blockSize < 1 || blockSize > TableStream::maxFrameSize) {
        *error = QStringLiteral("Protocol Error: invalid block size %1").arg(blockSize);
        return false;
    }
    const char* p = payload + TableStream::metaPayloadHead;
    const char* end = payload + size;
    // Every name takes at least one byte, so N is bounded by the payload too.
    const int64_t records = int64_t(k) * SortInfos::memSize() + int64_t(n) * MetaInfo::memSize();
    // Has to precede the reserve calls and the record loops, which take k and n as they are and do
    // no bounds check of their own. The sums are 64-bit because large counts times a record size
    // would overflow an int.
    if (records + n > end - p) {
        *error = malformed;
        return false;
    }
    out->blockSize = blockSize;
    out->sorts.reserve(k);
    for (int32_t i = 0; i < k; ++i, p += SortInfos::memSize()) out->sorts.append(SortInfos::read(p));
    out->metaTypes.reserve(n);
    for (int32_t i = 0; i < n; ++i, p += MetaInfo::memSize()) out->metaTypes.append(MetaInfo::readFromBuffer(p));
    out->names.reserve(n);
    for (int32_t i = 0; i < n; ++i) {
        uint32_t L;
        int headerBytes;
        if (!TableStream::readCountWithin(p, end, &L, &headerBytes)) {
            *error = malformed;
            *out = StreamDescription();
            return false;
        }
        // A missing name (L = 0) is its one byte; any other name is followed
        // by the writer's 2-byte zero.
        const int64_t units = L == 0 ? 0 : int64_t(L) - 1;
        // An empty name is not a missing one: it has L = 1 and takes 1 + 0 + 2 = 3 bytes.
        const int64_t taken = L == 0 ? 1 : headerBytes + units * 2 + 2;
        // Tested before the name is resized and its units are read, so a large L costs no
        // allocation.
        if (taken > end - p) {
            *error = malformed;
            *out = StreamDescription();
            return false;
        }
        QString name;
        if (L != 0) {
            name.resize(int(units));
            const char* u = p + headerBytes;
            // The uint8_t casts stop a byte of 0x80 or more from being sign-extended, which would
            // set all the bits of the high half.
            for (int64_t j = 0; j < units; ++j)
                name[int(j)] = QChar(char16_t(uint8_t(u[2 * j]) | uint8_t(u[2 * j + 1]) << 8));
        }
        out->names.append(name);
        p += taken;
    }
    return true;
}

QString StreamDescription::mismatch(const StreamDescription& first) const {
    // Comes first because the loops below index both descriptions by this count. The name loop
    // also needs one name per column on both sides, which read() provides.
    if (cellCount() != first.cellCount())
        return QStringLiteral("Error: an emettor tried to send rows with the wrong meta-data(1)");
    for (int i = 0; i < cellCount(); ++i)
        if (metaTypes[i] != first.metaTypes[i])
            return QStringLiteral("Error: an emettor tried to send rows with the wrong meta-data(2)");
    for (int i = 0; i < cellCount(); ++i)
        if (names[i] != first.names[i])
            return QStringLiteral("Error: an emettor tried to send rows with the wrong meta-data(3)");
    return QString();
}

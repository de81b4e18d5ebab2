// The request ring between many connection writers and the server's step:
// wrap markers with tails of 0 and 2 bytes, restarts of an empty ring, records larger than
// the ring, a wrapping record that only an empty ring can hold, stops, and
// order and integrity under many writers. Also the cells that the records
// carry: the UTF-8 decoder's table and the byte cells.
#include "CellCodec.h"
#include "RequestRecord.h"
#include "RequestRing.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Checks the ring that carries requests from many writers to one reader, then the text cells
// inside its records. A writer reserves bytes, fills them and publishes; the reader waits, takes a
// record and gives it back, and only then can its bytes be reused. Most ring tests use 64 bytes,
// so that positions and free space can be worked out by hand. Waits that could hang are ended by a
// stop flag, a wake or a close, and their duration is checked. The cell tests call the codec
// directly, without a ring.
int64_t msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Reserves and publishes a record of size bytes whose socket field is tag,
// its payload filled with tag's low byte.
RequestRing::Reservation put(RequestRing& ring, int64_t size, int32_t tag) {
    RequestRing::Reservation r;
    EXPECT_EQ(ring.reserve(size, nullptr, &r), RequestRing::Reserved);
    // Size and socket fill the first 8 bytes and the payload starts at offset 8, so size must be
    // at least 8. Everything is written before publish, which hands the record to the reader.
    RequestRecord::writeHead(r.record, int32_t(size), tag);
    std::memset(r.record + 8, char(tag), size_t(size - 8));
    ring.publish(r);
    return r;
}

// The pointer returned stays valid until the next call, which gives that record back before it
// waits. Giving back with nothing held must therefore do no harm, as on the first call. Null means
// that the wait ended without a record.
const char* next(RequestRing& ring) {
    ring.giveBack();
    if (!ring.waitForRecord()) return nullptr;
    return ring.take();
}

// A reservation that gives up after ms: the result and how long it took.
RequestRing::ReserveResult reserveWithin(RequestRing& ring, int64_t size, int ms, RequestRing::Reservation* r,
                                         int64_t* took = nullptr) {
    std::atomic<bool> stop{false};
    std::thread timer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        // The flag is set before the wake: a writer woken first could still read false and go back
        // to waiting.
        stop = true;
        ring.wakeWriters();
    });
    const auto start = Clock::now();
    const auto result = ring.reserve(size, &stop, r);
    // Measured before the join, because the timer sleeps its full time even when the reservation
    // succeeds at once.
    if (took) *took = msSince(start);
    timer.join();
    return result;
}

// The records in before set the write position, and each is consumed, so the ring is empty when
// the record under test arrives.
struct WrapCase {
    const char* name;
    std::vector<int> before;  // records written and consumed first
    int size;                 // the record that follows them
    int32_t marker;           // what lies at the old write position (0: not looked at)
    int64_t recordOffset;     // where the record starts
};

class RingWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(RingWrap, RecordLandsWhereTheMarkerSaysAndEveryByteComesBack) {
    const WrapCase& c = GetParam();
    RequestRing ring;
    ASSERT_TRUE(ring.allocate(64));
    // The sum of the sizes is the write position because the earlier records of each case total at
    // most 64 and never wrap.
    int64_t writePosition = 0;
    for (size_t i = 0; i < c.before.size(); ++i) {
        put(ring, c.before[i], int32_t(i));
        const char* taken = next(ring);
        ASSERT_NE(taken, nullptr);
        EXPECT_EQ(RequestRecord::socket(taken), int32_t(i));
        writePosition += c.before[i];
    }
    ring.giveBack();
    put(ring, c.size, 77);
    if (c.marker != 0) {
        int32_t marker;
        // The marker takes 4 bytes even when the tail is shorter: at position 64 it lies wholly
        // behind the capacity, at 62 half of it does. The ring's memory must therefore extend past
        // the capacity. memcpy is used because 62 is not aligned for an int32_t.
        std::memcpy(&marker, ring.begin() + writePosition, 4);
        EXPECT_EQ(marker, c.marker);
    }
    const char* taken = next(ring);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken - ring.begin(), c.recordOffset);
    EXPECT_EQ(RequestRecord::size(taken), c.size);
    EXPECT_EQ(RequestRecord::socket(taken), 77);
    EXPECT_EQ(taken[c.size - 1], char(77));
    ring.giveBack();
    // Only an exactly balanced count lets a record of the whole capacity in
    // (it waits for the ring to be empty).
    RequestRing::Reservation whole;
    // Skipped tail bytes count too. In TailOfTwoBytes the wrap uses 2 + 20 = 22 bytes; if the 2
    // were not given back, 64 would never fit and the result would be Stopped after a second.
    EXPECT_EQ(reserveWithin(ring, 64, 1000, &whole), RequestRing::Reserved);
}

// With 64 bytes, 30 + 20 and 30 + 34 still fit behind the first record, the latter exactly.
// Positions 64 and 62 leave too little for 20, so the record goes to offset 0 behind a marker. In
// the last case the tail of 24 plus 50 makes 74, more than the ring, so an empty ring has to
// restart at 0 instead of skipping the tail.
INSTANTIATE_TEST_SUITE_P(
    Cases, RingWrap,
    ::testing::Values(WrapCase{"FitsBeforeTheEnd", {30}, 20, 0, 30},
                      WrapCase{"ExactlyToTheEnd", {30}, 34, 0, 30},
                      WrapCase{"TailOfZeroBytes", {32, 32}, 20, RequestRecord::wrapMarker, 0},
                      WrapCase{"TailOfTwoBytes", {30, 32}, 20, RequestRecord::wrapMarker, 0},
                      WrapCase{"TailAndRecordMoreThanTheRing", {40}, 50, 0, 0}),
    [](const ::testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

TEST(RequestRingRules, RecordLargerThanTheRingIsRefusedAndTheRingGoesOn) {
    RequestRing ring;
    ASSERT_TRUE(ring.allocate(64));
    RequestRing::Reservation r;
    // No stop flag is passed, so waiting for room that can never come would hang here. The limit
    // is exact: 65 is refused, 64 is accepted below.
    EXPECT_EQ(ring.reserve(65, nullptr, &r), RequestRing::TooLarge);
    put(ring, 64, 5);
    const char* taken = next(ring);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(RequestRecord::socket(taken), 5);
}

TEST(RequestRingRules, WrappingRecordThatOnlyAnEmptyRingHoldsWaitsForTheStepInsteadOfHanging) {
    RequestRing ring;
    ASSERT_TRUE(ring.allocate(64));
    put(ring, 40, 1);
    const char* held = next(ring);  // the step holds it until its next call
    ASSERT_NE(held, nullptr);
    std::atomic<bool> granted{false};
    // The 24 bytes behind the first record are too few for 50, and 24 + 50 = 74 exceeds the
    // capacity, so the writer can go on only once the ring is empty.
    std::thread writer([&] {
        put(ring, 50, 2);
        granted = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(granted.load());  // 40 bytes are still the step's
    const auto start = Clock::now();
    // One call does both halves: giving back 40 bytes empties the ring and releases the writer,
    // then the same call waits for the record that writer publishes at the start of the ring.
    const char* taken = next(ring);  // gives the first record back
    writer.join();
    EXPECT_LT(msSince(start), 1000);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken, ring.begin());
    EXPECT_EQ(RequestRecord::socket(taken), 2);
}

TEST(RequestRingRules, StopsEndEveryWaitWithinASecond) {
    RequestRing ring;
    ASSERT_TRUE(ring.allocate(64));
    // Leaves 4 free bytes, so the reservation of 20 below has to wait until its flag is set.
    put(ring, 60, 1);
    RequestRing::Reservation r;
    int64_t took = 0;
    EXPECT_EQ(reserveWithin(ring, 20, 200, &r, &took), RequestRing::Stopped);
    EXPECT_LT(took, 1000);

    // Takes the 60-byte record and returns it, so that the reader's next wait finds an empty ring.
    ASSERT_NE(next(ring), nullptr);
    ring.giveBack();
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ring.wakeReader();
    });
    auto start = Clock::now();
    EXPECT_FALSE(ring.waitForRecord());
    EXPECT_LT(msSince(start), 1000);
    waker.join();
    // A wake while the step is elsewhere ends its next wait.
    ring.wakeReader();
    EXPECT_FALSE(ring.waitForRecord());

    ring.close();
    start = Clock::now();
    EXPECT_FALSE(ring.waitForRecord());
    // The empty ring has room for 20 bytes, so Stopped can only come from the close, which also
    // works without a stop flag.
    EXPECT_EQ(ring.reserve(20, nullptr, &r), RequestRing::Stopped);
    EXPECT_LT(msSince(start), 1000);
}

// The socket field carries the writer's number, offset 8 its running count i, and the rest the low
// byte of i. The reader can then check each writer's order and spot bytes overwritten by another
// record. The order between different writers is left open.
TEST(RequestRingRules, ManyWritersKeepTheirOrderAndEveryRecordLiesInsideTheRing) {
    constexpr int writers = 8;
    constexpr int perWriter = 20000;
    constexpr int64_t capacity = 4096;
    RequestRing ring;
    ASSERT_TRUE(ring.allocate(capacity));
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&ring, w] {
            for (int i = 0; i < perWriter; ++i) {
                // Sizes from 12 to about 1000 bytes, so wraps and restarts both come.
                const int64_t size = 12 + ((i * 37 + w * 101) % 250) * 4;
                RequestRing::Reservation r;
                if (ring.reserve(size, nullptr, &r) != RequestRing::Reserved) return;
                RequestRecord::writeHead(r.record, int32_t(size), w);
                std::memcpy(r.record + 8, &i, 4);
                std::memset(r.record + 12, char(i), size_t(size - 12));
                ring.publish(r);
            }
        });
    }
    std::vector<int> expected(writers, 0);
    int bad = 0;
    for (int n = 0; n < writers * perWriter; ++n) {
        const char* record = next(ring);
        ASSERT_NE(record, nullptr);
        const int64_t offset = record - ring.begin();
        const int32_t size = RequestRecord::size(record);
        const int32_t w = RequestRecord::socket(record);
        // Size and writer come from the record itself, so both are checked before they are used to
        // read the payload and to index expected.
        ASSERT_TRUE(offset >= 0 && size >= 12 && offset + size <= capacity) << "record at " << offset;
        ASSERT_TRUE(w >= 0 && w < writers);
        int i;
        std::memcpy(&i, record + 8, 4);
        if (i != expected[w]) ++bad;
        // Continues from the number actually seen, so one lost record counts as one error and not
        // as an error in every record after it.
        expected[w] = i + 1;
        for (int32_t k = 12; k < size; ++k)
            if (record[k] != char(i)) {
                ++bad;
                break;
            }
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad, 0);
    // next gives a record back only when it is called again, so the last one has to be returned by
    // hand before the count can reach 0.
    ring.giveBack();
    EXPECT_EQ(ring.publishedBytes(), 0);
}

// ------------------------------------------------------------------ cells

struct Utf8Case {
    // Bytes and units are string objects with a length of their own, so a case can contain nul
    // characters.
    const char* name;
    std::string bytes;
    std::u16string units;
};

class Utf8Decoding : public ::testing::TestWithParam<Utf8Case> {};

// The caller chooses where the text goes, and the decoder puts the header directly in front of it,
// returning the start of the cell. The length function must predict the same number of units,
// since buffers are sized before decoding.
TEST_P(Utf8Decoding, CountAndDecodeAgree) {
    const Utf8Case& c = GetParam();
    const int64_t n = int64_t(c.bytes.size());
    EXPECT_EQ(RequestRecord::utf8ToUtf16Length(c.bytes.data(), n), int64_t(c.units.size()));
    // 8 bytes in front for the header, 2 per unit for the text, and 8 behind it that must keep
    // their fill value.
    std::vector<char> out(8 + 2 * c.units.size() + 8, '\x55');
    char* text = out.data() + 8;
    char* cell = RequestRecord::decodeUtf8Cell(c.bytes.data(), n, text);
    uint32_t L = 0;
    EXPECT_EQ(CellCodec::readHeader(cell, &L), int(text - cell));
    // The header stores the length plus one: "abc" gives 4 and an empty text gives 1.
    EXPECT_EQ(L, uint32_t(c.units.size() + 1));
    std::u16string got(c.units.size(), u'\0');
    std::memcpy(&got[0], text, 2 * c.units.size());
    EXPECT_EQ(got, c.units);
    EXPECT_EQ(text[2 * c.units.size()], '\x55');  // nothing written past the text
}

// Malformed input never fails; a byte that cannot start a complete sequence becomes the unit of
// the same value, as with the cut E2 82. Continuation bytes are not checked: C3 41 gives (3 << 6)
// | 1 = C1. Nuls are dropped at the end only. The cases with nuls pass a length, because the
// literal alone would stop at the first one.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Decoding,
    ::testing::Values(
        Utf8Case{"Ascii", "abc", u"abc"}, Utf8Case{"Empty", "", u""},
        Utf8Case{"TwoBytes", "caf\xC3\xA9", u"caf\u00E9"}, Utf8Case{"ThreeBytes", "\xE2\x82\xAC", u"\u20AC"},
        Utf8Case{"FourBytesGiveAPair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        Utf8Case{"LoneContinuationByte", "\xA9", u"\u00A9"}, Utf8Case{"ByteFF", "a\xFF", u"a\u00FF"},
        Utf8Case{"LeadF8IsItsOwnCharacter", "\xF8", u"\u00F8"},
        Utf8Case{"ContinuationNotChecked", "\xC3\x41", u"\u00C1"},
        Utf8Case{"SequenceCutByTheEnd", "a\xE2\x82", u"a\u00E2\u0082"}, Utf8Case{"LeadAtTheEnd", "\xC3", u"\u00C3"},
        Utf8Case{"TrailingNulsDropped", std::string("ab\0\0", 4), u"ab"},
        Utf8Case{"InnerNulKept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

TEST(RequestCells, TextRecordHeaderGrowsToTwoBytesAt126Units) {
    // The header holds the length plus one, so 125 units store 126 in one byte, while 126 units
    // store 127 and need two.
    for (int n : {125, 126}) {
        const std::string line(size_t(n), 'x');
        std::vector<char> record(size_t(RequestRecord::textRecordSize(n)));
        char* cell = RequestRecord::decodeUtf8Cell(line.data(), n, record.data() + RequestRecord::textStart);
        // The text stays at textStart and the cell begins one byte earlier when the header grows,
        // so no text has to be moved.
        EXPECT_EQ(record.data() + RequestRecord::textStart - cell, n == 125 ? 1 : 2) << n;
        EXPECT_EQ(CellCodec::toQString(cell), QString(n, 'x'));
    }
}

// Unlike the UTF-8 decoder, this function writes from the start of the cell and returns its end.
// Every byte becomes one unit of the same value: 128 bytes take 2 + 256 = 258 of the 260 bytes
// provided.
TEST(RequestCells, ByteCellsCarryEveryByteAsItsCharacter) {
    std::string bytes;
    for (int b = 0x80; b <= 0xFF; ++b) bytes += char(b);
    std::vector<char> out(4 + 2 * bytes.size());
    char* end = RequestRecord::writeByteCell(out.data(), bytes.data(), int64_t(bytes.size()));
    EXPECT_EQ(end - out.data(), int64_t(out.size()) - 2);  // 2 header bytes for 129
    const QString text = CellCodec::toQString(out.data());
    ASSERT_EQ(text.size(), 128);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(text[i].unicode(), 0x80 + i);

    char empty[2] = {0, 0};
    EXPECT_EQ(RequestRecord::writeByteCell(empty, "", 0), empty + 1);
    // An empty cell is a single header byte without text. The cast matters where char is signed,
    // since 0x81 would then compare as a negative number.
    EXPECT_EQ(uint8_t(empty[0]), 0x81);
}

// The result excludes the line break. The length argument bounds the search: with 3 for "abcd"
// there is no break and the answer is 3, and with 5 the nul in the middle is what ends the line.
TEST(RequestCells, FirstLineStopsAtCrLfOrNul) {
    EXPECT_EQ(RequestRecord::firstLineLength("GET / HTTP/1.1\r\nHost", 20), 14);
    EXPECT_EQ(RequestRecord::firstLineLength("ab\ncd", 5), 2);
    EXPECT_EQ(RequestRecord::firstLineLength("ab\0cd", 5), 2);
    EXPECT_EQ(RequestRecord::firstLineLength("abcd", 3), 3);
}

}  // namespace

// Parse throughput of the JSON library next to RapidJSON (UTF-8 input into a
// UTF-16 DOM, the same work) and simdjson (UTF-8 DOM, an upper bound), on a
// typical 2 KB web-service reply and on a 20 MB document. Also counts the
// heap allocations of a parse per node built.
#include "JsonDomBuilder.h"
#include "JsonMemoryStream.h"
#include "JsonTokenizer.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <simdjson.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// AddressSanitizer brings its own malloc, so the replacements below are left out under it,
// together with the counters built on them. This branch covers compilers with __has_feature; the
// __SANITIZE_ADDRESS__ test covers the others.
#define JSON_BENCH_NO_MALLOC_COUNT 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define JSON_BENCH_NO_MALLOC_COUNT 1
#endif

namespace {
// Only ever grows; the benchmarks take the difference around a parse. Relaxed order is enough
// because no other data is published through it, and constant initialisation makes it usable by
// allocations that run before main.
std::atomic<long> allocations{0};
}

#ifndef JSON_BENCH_NO_MALLOC_COUNT
// Counts every heap allocation of the process (glibc).
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
// Defined in the executable, this replaces the library's malloc for the whole process. It forwards
// to glibc's own entry point, so the ordinary free still fits the block. Nothing in here may
// allocate, or it would call itself without end.
extern "C" void* malloc(size_t n)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, m);
}
// Counts one per call even when the block grows in place, so a buffer grown in steps adds one for
// each step.
extern "C" void* realloc(void* p, size_t n)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
#endif

namespace {

// The index sets the numbers in the text: 12345 gives house number 145 (12345 % 200), 00012345 in
// the place id and 45 in the plus codes (12345 % 100). The six coordinates come from rng, so the
// caller's seed fixes the text.
std::string reply(std::mt19937& rng, int index)
{
    // Shaped like a geocoding answer.
    std::uniform_real_distribution<double> coord(-90.0, 90.0);
    char buffer[4096];
    std::snprintf(buffer, sizeof buffer,
        "{\n   \"results\" : [\n      {\n         \"address_components\" : [\n"
        "            { \"long_name\" : \"%d\", \"short_name\" : \"%d\", \"types\" : [ \"street_number\" ] },\n"
        "            { \"long_name\" : \"Rue de la Paix\", \"short_name\" : \"Rue de la Paix\", \"types\" : [ \"route\" ] },\n"
        "            { \"long_name\" : \"Paris\", \"short_name\" : \"Paris\", \"types\" : [ \"locality\", \"political\" ] },\n"
        "            { \"long_name\" : \"\xC3\x8Ele-de-France\", \"short_name\" : \"IDF\", \"types\" : [ \"administrative_area_level_1\", \"political\" ] },\n"
        "            { \"long_name\" : \"France\", \"short_name\" : \"FR\", \"types\" : [ \"country\", \"political\" ] },\n"
        "            { \"long_name\" : \"75002\", \"short_name\" : \"75002\", \"types\" : [ \"postal_code\" ] }\n"
        "         ],\n"
        "         \"formatted_address\" : \"%d Rue de la Paix, 75002 Paris, France\",\n"
        "         \"geometry\" : {\n"
        "            \"location\" : { \"lat\" : %.7f, \"lng\" : %.7f },\n"
        "            \"location_type\" : \"ROOFTOP\",\n"
        "            \"viewport\" : {\n"
        "               \"northeast\" : { \"lat\" : %.7f, \"lng\" : %.7f },\n"
        "               \"southwest\" : { \"lat\" : %.7f, \"lng\" : %.7f }\n"
        "            }\n"
        "         },\n"
        "         \"partial_match\" : false,\n"
        "         \"place_id\" : \"ChIJ%08dLbm5hGAR4OcEeu6a0\\u00e9\",\n"
        "         \"plus_code\" : { \"compound_code\" : \"V86C+%02d Paris, France\", \"global_code\" : \"8FW4V86C+%02d\" },\n"
        "         \"types\" : [ \"street_address\" ]\n"
        "      }\n"
        "   ],\n"
        "   \"status\" : \"OK\"\n"
        "}\n",
        index % 200, index % 200, index % 200, coord(rng), coord(rng), coord(rng), coord(rng), coord(rng), coord(rng),
        index, index % 100, index % 100);
    return buffer;
}

const std::string& smallDocument()
{
    // Built on the first call from a fixed seed, so the three parsers read the same bytes and the
    // reference stays valid for the run.
    static const std::string doc = [] {
        std::mt19937 rng(1);
        return reply(rng, 17);
    }();
    return doc;
}

const std::string& largeDocument()
{
    static const std::string doc = [] {
        std::mt19937 rng(2);
        std::string out = "[";
        // Stops at the first size of 20,971,520 bytes or more, so the text runs over by less than
        // one reply plus the closing bracket. The comma goes before each element but the first,
        // which leaves none trailing.
        for (int k = 0; out.size() < 20u * 1024 * 1024; ++k) {
            if (k)
                out += ",";
            out += reply(rng, k);
        }
        return out + "]";
    }();
    return doc;
}

// Counts the node itself plus its subtrees: a node with two leaf children gives 1 + 1 + 1 = 3. The
// recursion goes as deep as the document is nested.
int countNodes(JsonNode node)
{
    int n = 1;
    for (int i = 0; i < node.nChildNode(); ++i)
        n += countNodes(node.getChildNode(i));
    return n;
}

void ours(benchmark::State& state, const std::string& doc)
{
    JsonMemoryStream stream;
    JsonTokenizer tokenizer(&stream, 0x100000);
    tokenizer.setAutoDetectEncoding(false);
    tokenizer.setEncoding(3);
    tokenizer.setBufferSize(102400);
    JsonDomBuilder builder;
    builder.setArenaBlockSize(102400);
    JsonParseResult result;
    JsonNode root;
    long allocationsInLoop = 0;
    for (auto _ : state) {
        // The stream is pointed at the document's own bytes, with end one past the last, so doc
        // must outlive the loop. Each pass sets it back to the start before the tokenizer is
        // reset.
        stream.current = doc.data();
        stream.end = doc.data() + doc.size();
        tokenizer.reset();
        // Read after the reset, so only allocations inside parseContent are counted, although the
        // reset is part of the measured time.
        const long before = allocations.load(std::memory_order_relaxed);
        builder.parseContent(&root, &tokenizer, &result);
        allocationsInLoop += allocations.load(std::memory_order_relaxed) - before;
        benchmark::DoNotOptimize(root);
    }
    if (result.error)
        state.SkipWithError("parse failed");
    // Walks the tree of the last parse outside the timed loop.
    const int nodes = countNodes(root);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
    state.counters["nodes"] = nodes;
#ifndef JSON_BENCH_NO_MALLOC_COUNT
    // For example, 3,000 allocations over 10 iterations of a 100-node document give 3 per node.
    state.counters["allocs_per_node"] =
        static_cast<double>(allocationsInLoop) / (static_cast<double>(state.iterations()) * nodes);
#endif
}

void rapid(benchmark::State& state, const std::string& doc)
{
    using Document = rapidjson::GenericDocument<rapidjson::UTF16<char16_t>>;
    rapidjson::MemoryPoolAllocator<> pool;
    long allocationsInLoop = 0;
    size_t members = 0;
    for (auto _ : state) {
        // Drops the previous iteration's values so the pool does not grow from pass to pass. The
        // Document that used them has already gone out of scope.
        pool.Clear();
        const long before = allocations.load(std::memory_order_relaxed);
        Document d(&pool);
        // The source encoding is UTF-8 while the Document stores UTF-16, so strings are transcoded
        // during the parse.
        d.Parse<rapidjson::kParseDefaultFlags, rapidjson::UTF8<>>(doc.data(), doc.size());
        allocationsInLoop += allocations.load(std::memory_order_relaxed) - before;
        if (d.HasParseError()) {
            state.SkipWithError("parse failed");
            break;
        }
        // Size is valid only for arrays and MemberCount only for objects, hence the test: the
        // large document is an array, the reply an object with two members.
        members += d.IsArray() ? d.Size() : d.MemberCount();
        benchmark::DoNotOptimize(d);
    }
    benchmark::DoNotOptimize(members);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
#ifndef JSON_BENCH_NO_MALLOC_COUNT
    state.counters["allocs_per_parse"] = static_cast<double>(allocationsInLoop) / static_cast<double>(state.iterations());
#endif
}

void simd(benchmark::State& state, const std::string& doc)
{
    simdjson::dom::parser parser;
    // simdjson may read a little past the end of its input, so it needs a padded copy. Making it
    // here keeps the copy out of the timing.
    const simdjson::padded_string padded(doc);
    for (auto _ : state) {
        // The element points into the parser's buffers and is valid only until the next parse.
        simdjson::dom::element element;
        if (parser.parse(padded).get(element)) {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(element);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}

// In these wrappers the document is built while the argument is evaluated, before the timed loop
// begins.
void BM_Reply_Ours(benchmark::State& s) { ours(s, smallDocument()); }
void BM_Reply_RapidJsonUtf16(benchmark::State& s) { rapid(s, smallDocument()); }
void BM_Reply_Simdjson(benchmark::State& s) { simd(s, smallDocument()); }
void BM_Large_Ours(benchmark::State& s) { ours(s, largeDocument()); }
void BM_Large_RapidJsonUtf16(benchmark::State& s) { rapid(s, largeDocument()); }
void BM_Large_Simdjson(benchmark::State& s) { simd(s, largeDocument()); }

} // namespace

BENCHMARK(BM_Reply_Ours);
BENCHMARK(BM_Reply_RapidJsonUtf16);
BENCHMARK(BM_Reply_Simdjson);
BENCHMARK(BM_Large_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Large_RapidJsonUtf16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Large_Simdjson)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

#include "RowReorder.h"

RowReorder::RowReorder(size_t w, size_t l, std::function<bool()> r)
    : running(std::move(r)), window(w), limit(l) {
    entries[0];
}

bool RowReorder::waitForRoom() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return handed < first + window || !running(); });
    return running();
}

uint64_t RowReorder::begin() {
    std::lock_guard<std::mutex> lock(m);
    entries[++handed];
    return handed;
}

void RowReorder::done(uint64_t seq) {
    std::lock_guard<std::mutex> lock(m);
    auto it = entries.find(seq);
    if (it == entries.end()) return;
    it->second.done = true;
    cv.notify_all();
}

void RowReorder::add(uint64_t seq, int pin, const OneRow& row) {
    auto copy = std::make_unique<OwnedRow>();
    copy->copyDeep(row);
    std::unique_lock<std::mutex> lock(m);
    // A row for an input row already out (published before the instance
    // took any row) goes out with the earliest one.
    if (seq < first) seq = first;
    // The earliest input row's rows go out at once; keep at most a few of
    // them so that its instance goes at the pace of the readers.
    cv.wait(lock, [&] {
        if (!running()) return true;
        if (seq <= first) return entries[first].rows.size() < 4;
        return kept < limit;
    });
    if (seq < first) seq = first;
    entries[seq].rows.push_back({pin, seq, std::move(copy)});
    ++kept;
    cv.notify_all();
}

void RowReorder::finish() {
    std::lock_guard<std::mutex> lock(m);
    finished = true;
    for (auto& e : entries) e.second.done = true;
    cv.notify_all();
}

bool RowReorder::next(Item* out) {
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
        auto it = entries.find(first);
        if (it != entries.end()) {
            Entry& e = it->second;
            if (!e.rows.empty()) {
                *out = std::move(e.rows.front());
                e.rows.pop_front();
                --kept;
                cv.notify_all();
                return true;
            }
            if (e.done && first < handed) {
                entries.erase(it);
                ++first;
                cv.notify_all();
                continue;
            }
            if (e.done && finished) return false;
        }
        cv.wait(lock);
    }
}

void RowReorder::wake() {
    std::lock_guard<std::mutex> lock(m);
    cv.notify_all();
}

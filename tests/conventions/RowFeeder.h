#pragma once
// Test support: feeds rows into an action's pin 0 and keeps copies of what it
// publishes, running the action's step the way the host does.
#include "ActionItem.h"
#include "CellCodec.h"
#include "HostFunctions.h"
#include "PinIO.h"
#include "RowBuffer.h"
#include <QStringList>
#include <deque>
#include <memory>
#include <vector>

class RowFeeder : public PinIO {
public:
    // Columns: "name" text, "name:int" integer.
    explicit RowFeeder(const QStringList& columns) : buffer(4096) {
        header.setNumberOfColumns(columns.size());
        for (int i = 0; i < columns.size(); ++i) {
            QString n = columns[i];
            bool isInt = n.endsWith(QLatin1String(":int"));
            if (isInt) n.chop(4);
            header.setColName(i, n);
            header.setMetaType(i, MetaInfo(isInt ? MetaInfo::TypeInteger : MetaInfo::TypeText, isInt ? 4 : -1));
        }
    }
    // A row of texts; for integer columns the text is parsed.
    void add(const QStringList& values) {
        auto row = std::make_unique<OneRow>();
        row->copyFrom(header);
        for (int i = 0; i < values.size(); ++i) {
            if (header.getMetaType(i).isInteger()) {
                char* c = buffer.alloc(4);
                CellCodec::writeInt(c, values[i].toInt());
                row->getAllColForWrite()[i] = c;
            } else {
                row->getAllColForWrite()[i] = bytesFromQString(&buffer, values[i]);
            }
        }
        rows.push_back(std::move(row));
    }
    OneRow* nextRow(ActionItem*, int pin) override {
        if (pin != 0 || next >= rows.size()) return nullptr;
        return rows[next++].get();
    }
    // Runs the step until it returns true; returns the number of calls.
    int run(ActionItem* action) {
        action->pinIO = this;
        ActionItem::StepFunction step = action->setComputeStep();
        int calls = 0;
        for (;;) {
            ++calls;
            bool done = step(action);
            if (action->takeRowReady(0)) capture(*action->getOutputRowForOutputPin(0));
            if (done) return calls;
        }
    }
    // Published rows as texts, column by column.
    std::vector<QStringList> out;
    QStringList outColumns;

private:
    void capture(const OneRow& r) {
        QStringList cells;
        outColumns.clear();
        for (int i = 0; i < r.getNumberOfColumns(); ++i) {
            outColumns << r.colName(i);
            cells << r.colAsString(i);
        }
        out.push_back(cells);
    }
    OneRow header;
    RowBuffer buffer;
    std::vector<std::unique_ptr<OneRow>> rows;
    size_t next = 0;
};

#pragma once
// Test support: feeds rows into an action's input pins and keeps copies of
// what it publishes on each output pin, running the action's step the way
// the host does.
#include "ActionItem.h"
#include "CellCodec.h"
#include "HostFunctions.h"
#include "PinIO.h"
#include "RowBuffer.h"
#include <QStringList>
#include <map>
#include <memory>
#include <vector>

class RowFeeder : public PinIO {
public:
    // Columns of pin 0: "name" text, "name:int" integer, "name:double" double.
    explicit RowFeeder(const QStringList& columns) : buffer(4096) { setColumns(0, columns); }
    // The columns of another input pin.
    void setColumns(int pin, const QStringList& columns) {
        Pin& p = pins[pin];
        p.header.setNumberOfColumns(columns.size());
        for (int i = 0; i < columns.size(); ++i) {
            QString n = columns[i];
            MetaInfo m;
            if (n.endsWith(QLatin1String(":int"))) {
                n.chop(4);
                m = MetaInfo(MetaInfo::TypeInteger, 4);
            } else if (n.endsWith(QLatin1String(":double"))) {
                n.chop(7);
                m = MetaInfo(MetaInfo::TypeDouble, 8);
            }
            p.header.setColName(i, n);
            p.header.setMetaType(i, m);
        }
    }
    // A row of texts on pin 0; for number columns the text is parsed.
    void add(const QStringList& values) { addTo(0, values); }
    void addTo(int pin, const QStringList& values) {
        Pin& p = pins[pin];
        auto row = std::make_unique<OneRow>();
        row->copyFrom(p.header);
        for (int i = 0; i < values.size(); ++i) {
            const MetaInfo& m = p.header.getMetaType(i);
            char*& cell = row->getAllColForWrite()[i];
            if (m.isText()) {
                cell = bytesFromQString(&buffer, values[i]);
            } else if (m.isInteger()) {
                cell = buffer.alloc(4);
                CellCodec::writeInt(cell, values[i].toInt());
            } else {
                cell = buffer.alloc(8);
                CellCodec::writeDouble(cell, values[i].toDouble());
            }
        }
        p.rows.push_back(std::move(row));
    }
    OneRow* nextRow(ActionItem*, int pin) override {
        auto it = pins.find(pin);
        if (it == pins.end() || it->second.next >= it->second.rows.size()) return nullptr;
        return it->second.rows[it->second.next++].get();
    }
    // Runs the step until it returns true; returns the number of calls.
    int run(ActionItem* action) {
        action->pinIO = this;
        ActionItem::StepFunction step = action->setComputeStep();
        int calls = 0;
        for (;;) {
            ++calls;
            bool done = step(action);
            for (int pin = 0; pin < action->nOutputPins; ++pin)
                if (action->takeRowReady(pin)) capture(pin, *action->getOutputRowForOutputPin(pin));
            if (done) return calls;
        }
    }
    // prepareRun, the steps, then close as the host calls it at the end of
    // a run; false when prepareRun failed (close is called all the same).
    bool runToEnd(ActionItem* action) {
        bool prepared = !action->prepareRun();
        if (prepared) run(action);
        action->close();
        return prepared;
    }
    // Published rows of pin 0 as texts, column by column, and their column names.
    std::vector<QStringList> out;
    QStringList outColumns;
    // The same for every output pin.
    std::map<int, std::vector<QStringList>> outOnPin;
    std::map<int, QStringList> columnsOnPin;

private:
    struct Pin {
        OneRow header;
        std::vector<std::unique_ptr<OneRow>> rows;
        size_t next = 0;
    };
    void capture(int pin, const OneRow& r) {
        QStringList cells, names;
        for (int i = 0; i < r.getNumberOfColumns(); ++i) {
            names << r.colName(i);
            cells << r.colAsString(i);
        }
        outOnPin[pin].push_back(cells);
        columnsOnPin[pin] = names;
        if (pin == 0) {
            out.push_back(cells);
            outColumns = names;
        }
    }
    RowBuffer buffer;
    std::map<int, Pin> pins;
};

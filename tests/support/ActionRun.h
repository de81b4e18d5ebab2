#pragma once
// Test support: one action run in-process over rows fed through RowFeeder,
// in a RunContext, and the cells it added to each row it published.
//
//   quorvane_test::ActionRun<ActionCheckSMS> run(settings, {"SMSC_SMS_ID"}, 3);
//   run.add({"id-1"});
//   run.go();          // prepareRun, then the steps until the input ends
//   run.added();       // the last 3 cells of each published row
#include "../conventions/RowFeeder.h"
#include "RunContext.h"
#include "XMLNode.h"

#include <QList>
#include <QStringList>
#include <memory>

namespace quorvane_test {

template <class Action>
struct ActionRun {
    RunContext ctx;
    RowFeeder feed;
    std::unique_ptr<Action> action;
    int addedCells;

    ActionRun(XMLNode settings, const QStringList& columns, int addedCells)
        : feed(columns), addedCells(addedCells) {
        action.reset(new Action(settings, &ctx.gp));
    }
    void add(const QStringList& row) { feed.add(row); }
    void go() {
        action->prepareRun();
        feed.run(action.get());
    }
    QList<QStringList> added() const {
        QList<QStringList> out;
        for (const QStringList& r : feed.out) out << r.mid(r.size() - addedCells);
        return out;
    }
};

}  // namespace quorvane_test

#pragma once
// Test support for panels that also announce output changes: the shared
// panel harness with the plug-in's resources loaded, a count of both kinds
// of notification, and a closer for the modal dialogs a panel opens.
#include "UpdateClassWidget.h"

#include "../support/PanelHarness.h"
#include "../support/RecordingHost.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>
#include <QVariant>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

// The plug-in's pictures and pages live in a resource object of their own.
inline void loadPluginResources() { Q_INIT_RESOURCE(EmailSMS); }

namespace panel_test {

using quorvane_test::child;
using quorvane_test::click;
using quorvane_test::comboTo;
using quorvane_test::Edit;
using quorvane_test::saved;
using quorvane_test::screenshot;
using quorvane_test::spinTo;
using quorvane_test::typeAndLeave;
using quorvane_test::typeWithoutConfirming;

template <class A>
std::unique_ptr<A> makeAction(const QString& element) {
    loadPluginResources();
    return quorvane_test::makeAction<A>(element);
}

// Secrets read in clear are sealed anew by each save: compare documents as the action saved them.
template <class A>
QString asSaved(const QString& element) {
    return saved(*makeAction<A>(element));
}

// The host's notifications of one panel: the document marked modified, and
// the panel's announcement that the output may have changed.
struct Notifications {
    quorvane_test::RecordingHost host;
    int changed = 0;
    void watch(UpdateClassWidget* panel) {
        QObject::connect(panel, &UpdateClassWidget::propertiesChanged, [this] { ++changed; });
    }
    int total() const { return host.modified + changed; }
};

enum Notice { Modified, Changed };

template <class A>
struct HandlerRule {
    const char* what;
    Edit edit;
    std::function<QVariant(const A&)> setting;
    QVariant expected;
    Notice notice;
    int onRepeat;  // notifications of the same edit made again
};

// Each rule on a fresh panel: the edit writes its setting with exactly one
// notification of its kind; the repeat gives `onRepeat` more; a commit
// afterwards writes nothing.
template <class A, class Panel>
void checkRules(const QString& element, const std::vector<HandlerRule<A>>& rules) {
    for (const auto& r : rules) {
        SCOPED_TRACE(r.what);
        Notifications n;
        n.host.confirm = true;
        n.host.chosen = QStringLiteral("chosenColumn");
        auto action = makeAction<A>(element);
        Panel panel(nullptr, action.get());
        n.watch(&panel);
        const QString before = saved(*action);
        r.edit(&panel);
        EXPECT_EQ(r.setting(*action), r.expected);
        EXPECT_EQ(n.host.modified, r.notice == Modified ? 1 : 0);
        EXPECT_EQ(n.changed, r.notice == Changed ? 1 : 0);
        EXPECT_NE(saved(*action), before);
        r.edit(&panel);
        EXPECT_EQ(n.total(), 1 + r.onRepeat);
        panel.commitDisplayedProperties();
        EXPECT_EQ(n.total(), 1 + r.onRepeat);
    }
}

// Opened on `element`, shown, committed twice and closed: no notification
// and the saved text unchanged.
template <class A, class Panel>
void checkOpenCloseWritesNothing(const QString& element) {
    Notifications n;
    auto action = makeAction<A>(asSaved<A>(element));
    const QString before = saved(*action);
    {
        Panel panel(nullptr, action.get());
        n.watch(&panel);
        panel.show();
        QCoreApplication::processEvents();
        panel.commitDisplayedProperties();
        panel.commitDisplayedProperties();
    }
    EXPECT_EQ(n.total(), 0);
    EXPECT_EQ(saved(*action).toStdString(), before.toStdString());
}

// Closes every modal dialog that opens while it lives, by its OK button,
// and keeps their titles.
class ModalCloser {
public:
    ModalCloser() {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w) return;
            titles.push_back(w->windowTitle());
            if (auto* ok = w->findChild<QPushButton*>(QStringLiteral("pbOK"))) ok->click();
            else w->close();
        });
        timer.start();
    }
    std::vector<QString> titles;

private:
    QTimer timer;
};

}  // namespace panel_test

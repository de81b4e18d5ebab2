#pragma once
// Test support for the web-service panels: actions made from an element,
// their saved text, edits through the widgets, a count of both kinds of
// notification, and a closer for the modal dialogs a panel opens.
#include "UpdateClassWidget.h"
#include "WideOStream.h"
#include "XMLNode.h"

#include "../support/RecordingHost.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVariant>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

// The plug-in's pictures and pages live in a resource object of their own.
inline void loadPluginResources() { Q_INIT_RESOURCE(EmailSMS); }

namespace panel_test {

template <class A>
std::unique_ptr<A> makeAction(const QString& element) {
    loadPluginResources();
    return std::make_unique<A>(XMLNode::parseString(element), nullptr);
}

template <class A>
QString saved(A& action) {
    WideOStream out;
    action.save(out, QString::fromLatin1(action.getTypeName()));
    return out.str();
}

// Secrets read in clear are sealed anew by each save: compare documents as the action saved them.
template <class A>
QString asSaved(const QString& element) {
    return saved(*makeAction<A>(element));
}

template <class W>
W* child(QWidget* panel, const char* name) {
    W* w = panel->findChild<W*>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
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

using Edit = std::function<void(QWidget*)>;
inline Edit spinTo(const char* name, double v) {
    return [=](QWidget* p) {
        if (auto* d = p->findChild<QDoubleSpinBox*>(QLatin1String(name))) d->setValue(v);
        else child<QSpinBox>(p, name)->setValue(int(v));
    };
}
inline Edit comboTo(const char* name, int i) {
    return [=](QWidget* p) { child<QComboBox>(p, name)->setCurrentIndex(i); };
}
inline Edit click(const char* name) { return [=](QWidget* p) { child<QAbstractButton>(p, name)->click(); }; }
// Typed, then the focus leaves the field.
inline Edit typeAndLeave(const char* name, const QString& text) {
    return [=](QWidget* p) {
        auto* e = child<QLineEdit>(p, name);
        e->setText(text);
        QMetaObject::invokeMethod(e, "editingFinished");
    };
}

// Text in a spin box's editor that the box has not taken yet.
inline void typeWithoutConfirming(QAbstractSpinBox* box, const QString& text) {
    auto* editor = box->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->blockSignals(true);
    editor->setText(text);
    editor->blockSignals(false);
}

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

inline void screenshot(QWidget* w, const QString& name) {
    const QString dir = QStringLiteral(QUORVANE_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    w->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->grab().save(dir + "/" + name + ".png"));
}

}  // namespace panel_test

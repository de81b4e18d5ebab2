#pragma once
// Test support for property panels: an action made from an element, its
// saved text, the panel's widgets by name, one user edit per kind of widget,
// and a table check of handler rules (each edit writes its setting once and
// marks the document once; the same edit again marks it as given).
#include "PanelTyping.h"
#include "RecordingHost.h"
#include "WideOStream.h"
#include "XMLNode.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace quorvane_test {

template <class A>
std::unique_ptr<A> makeAction(const QString& element) {
    XMLNode node = XMLNode::parseString(element);
    return std::make_unique<A>(node, nullptr);
}

template <class A>
QString saved(A& action) {
    WideOStream out;
    action.save(out, QString::fromLatin1(action.getTypeName()));
    return out.str();
}

// A clear password in an element is sealed anew by every save; the element
// as the action saved it holds the sealed form, which is written back as read.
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
inline Edit comboText(const char* name, const QString& text) {
    return [=](QWidget* p) { child<QComboBox>(p, name)->setEditText(text); };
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
inline Edit type(const char* name, const QString& text) {
    return [=](QWidget* p) { child<QLineEdit>(p, name)->setText(text); };
}

template <class A>
struct HandlerRule {
    const char* what;
    Edit edit;
    std::function<QVariant(const A&)> setting;
    QVariant expected;
    int marksOnRepeat;  // the same edit again
};

// Each rule on a fresh action made from `element`; the chooser confirms "chosenColumn".
template <class A, class Panel>
void checkRules(const QString& element, const std::vector<HandlerRule<A>>& rules) {
    for (const auto& r : rules) {
        SCOPED_TRACE(r.what);
        RecordingHost host;
        host.confirm = true;
        host.chosen = QStringLiteral("chosenColumn");
        auto action = makeAction<A>(element);
        Panel panel(nullptr, action.get());
        const QString before = saved(*action);
        r.edit(&panel);
        EXPECT_EQ(r.setting(*action), r.expected);
        EXPECT_EQ(host.modified, 1);
        EXPECT_NE(saved(*action), before);
        r.edit(&panel);
        EXPECT_EQ(host.modified, 1 + r.marksOnRepeat);
        // The edit is in the action; a commit has nothing left to write.
        panel.commitDisplayedProperties();
        EXPECT_EQ(host.modified, 1 + r.marksOnRepeat);
    }
}

// Shown, committed twice and closed: nothing marked, the saved text unchanged.
template <class A, class Panel>
void checkOpenCloseWritesNothing(const QString& element) {
    RecordingHost host;
    auto action = makeAction<A>(asSaved<A>(element));
    const QString before = saved(*action);
    {
        Panel panel(nullptr, action.get());
        panel.show();
        QCoreApplication::processEvents();
        panel.commitDisplayedProperties();
        panel.commitDisplayedProperties();
    }
    EXPECT_EQ(host.modified, 0);
    EXPECT_EQ(saved(*action).toStdString(), before.toStdString());
}

// Saves the rendered panel as build/screenshots/NAME.png for a reviewer.
inline void screenshot(QWidget* panel, const QString& name) {
    const QString dir = QStringLiteral(QUORVANE_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    panel->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(panel->grab().save(dir + "/" + name + ".png")) << name.toStdString();
}

}  // namespace quorvane_test

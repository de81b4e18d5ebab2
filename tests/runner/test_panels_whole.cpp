// Every property panel, in the window `quorvane edit` opens it in, and the
// mailbox chooser at its opening size show each of their widgets whole: no
// text cut short, no field behind the edge of its tab or scroll area. Each
// tab is shown in turn and saved as build/screenshots/<panel>[.<state>].tabN.png.
#include "ActionItem.h"
#include "Interface_SelectMailbox.h"
#include "MyQuorvaneEmailSMSPlugin.h"
#include "PanelWindowLayout.h"
#include "UpdateClassWidget.h"
#include "XMLNode.h"

#include "../support/PanelHarness.h"
#include "../support/QtTestApp.h"
#include "../support/RecordingHost.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRegion>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

QUORVANE_TEST_APP(QApplication);

// The actions' icons (outside a namespace: the macro declares a function).
static void loadPluginResources() { Q_INIT_RESOURCE(EmailSMS); }

namespace {

QString describe(const QWidget* w) {
    QString text;
    if (auto* l = qobject_cast<const QLabel*>(w)) text = l->text();
    else if (auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
    const QSize hint = w->sizeHint();
    return QStringLiteral("%1 %2 \"%3\": %4x%5, needs %6x%7")
        .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), text.replace('\n', ' '))
        .arg(w->width())
        .arg(w->height())
        .arg(hint.width())
        .arg(hint.height());
}

// The part of `w` that the edges of its parents leave, in its coordinates.
QRect unclipped(const QWidget* w) {
    QRect r = w->rect();
    QPoint offset;
    for (const QWidget* p = w; !p->isWindow() && p->parentWidget(); p = p->parentWidget()) {
        offset += p->pos();
        r &= p->parentWidget()->rect().translated(-offset);
    }
    return r;
}

// The widgets of `top` that are shown (on the current tab) but not whole: a
// text narrower or lower than it needs, or a part of a field clipped by the
// edge of a parent (a tab, a scroll area's viewport, the window).
QStringList cutWidgets(QWidget* top) {
    QStringList cut;
    for (QWidget* w : top->findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        // A spin box's or a combo box's own line edit counts as part of it.
        if (qobject_cast<QAbstractSpinBox*>(w->parentWidget()) || qobject_cast<QComboBox*>(w->parentWidget()))
            continue;
        // A picture scaled to its label shows whole at any size.
        auto* label = qobject_cast<QLabel*>(w);
        const bool text = (label && !label->hasScaledContents()) || qobject_cast<QAbstractButton*>(w) ||
                          qobject_cast<QTabBar*>(w);
        if (!text && !label && !qobject_cast<QLineEdit*>(w) && !qobject_cast<QAbstractSpinBox*>(w) &&
            !qobject_cast<QComboBox*>(w))
            continue;
        const QSize hint = w->sizeHint();
        const bool narrow = text && (w->width() < hint.width() || w->height() < hint.height());
        // Opaque children (a spin box's line edit) are left out of a widget's
        // visible region; what its parents' edges leave of them counts.
        QRegion seen = w->visibleRegion();
        const QRect clip = unclipped(w);
        for (QWidget* c : w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (c->isVisible()) seen += c->geometry() & clip;
        if (narrow || seen != QRegion(w->rect())) cut << describe(w);
    }
    return cut;
}

void settle(QWidget* window) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QCoreApplication::processEvents();
}

TEST(PanelsWhole, EveryTabOfEveryPanelAtItsOpeningSize) {
    loadPluginResources();
    quorvane_test::RecordingHost host;
    MyQuorvaneEmailSMSPlugin plugin;
    struct Opened {
        int index;            // in the factory
        const char* state;    // null: the action as the factory makes it
        const char* element;  // settings that show the widgets the default hides
    };
    std::vector<Opened> opened;
    for (int index = 0; index <= 12; ++index) opened.push_back({index, nullptr, nullptr});
    opened.insert(opened.end(), {
        {2, "kannel", "<SendSMSHttp protocol='0'/>"},
        {3, "files", "<GetEmails content='15' postAction='2'/>"},
        {3, "pop3", "<GetEmails protocol='pop3'/>"},
        {4, "work", "<Geocode server='2'/>"},
    });
    for (const Opened& o : opened) {
        std::unique_ptr<ActionItem> action(plugin.createAction(o.index, 0));
        ASSERT_NE(action, nullptr);
        if (o.element) action.reset(action->newInstance(XMLNode::parseString(QLatin1String(o.element)), nullptr));
        ASSERT_NE(action, nullptr);
        SCOPED_TRACE(o.element ? o.element : action->getTypeName());
        QWidget window;
        UpdateClassWidget* panel = action->createInterface(&window);
        ASSERT_NE(panel, nullptr);
        showPanelWindow(&window, panel);
        settle(&window);
        QString name = panel->metaObject()->className();
        if (o.state) name += QLatin1Char('.') + QLatin1String(o.state);
        auto* tabs = panel->findChild<QTabWidget*>();
        const int count = tabs ? tabs->count() : 1;
        for (int tab = 0; tab < count; ++tab) {
            SCOPED_TRACE(tab);
            if (tabs) tabs->setCurrentIndex(tab);
            QCoreApplication::processEvents();
            EXPECT_EQ(cutWidgets(&window).join('\n').toStdString(), "");
            quorvane_test::screenshot(&window, QStringLiteral("%1.tab%2").arg(name).arg(tab + 1));
        }
        delete panel;
    }
    EXPECT_EQ(host.modified, 0);
}

TEST(PanelsWhole, MailboxChooserAtItsOpeningSize) {
    const QList<QByteArray> lines = {
        R"((\HasNoChildren \Inbox) "/" "INBOX")",
        R"((\HasNoChildren \Sent) "/" "[Folder]/Sent Mail")",
    };
    Interface_SelectMailbox dialog(nullptr, lines);
    dialog.show();
    settle(&dialog);
    EXPECT_EQ(cutWidgets(&dialog).join('\n').toStdString(), "");
    auto* table = dialog.findChild<QTableView*>(QStringLiteral("tableView"));
    ASSERT_NE(table, nullptr);
    QHeaderView* header = table->horizontalHeader();
    for (int section = 0; section < header->count(); ++section) {
        SCOPED_TRACE(section);
        EXPECT_GE(header->sectionSize(section), header->sectionSizeHint(section));
        // Each column title lies inside the header's visible width.
        EXPECT_LE(header->sectionViewportPosition(section) + header->sectionSize(section), header->viewport()->width());
    }
    quorvane_test::screenshot(&dialog, QStringLiteral("Interface_SelectMailbox"));
}

}  // namespace

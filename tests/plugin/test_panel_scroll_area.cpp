// The scroll area of a panel's tab asks for the room of its whole content,
// also once the content has grown, and scrolls when given less.
#include "PanelScrollArea.h"

#include "../support/QtTestApp.h"

#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

QUORVANE_TEST_APP(QApplication);

namespace {

TEST(PanelScrollArea, AsksForItsWholeContentAndFollowsIt) {
    // As on a panel: a tab page holding the scroll area.
    QTabWidget tabs;
    auto* page = new QWidget;
    auto* area = new PanelScrollArea;
    area->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* lines = new QVBoxLayout(content);
    // More lines than a plain scroll area asks room for (24 lines of text).
    for (int i = 0; i < 40; ++i) lines->addWidget(new QLabel(QStringLiteral("Line %1 of the settings").arg(i)));
    auto* later = new QLabel(QStringLiteral("A field that the panel shows once a box is checked, wider than the rest"));
    later->hide();
    lines->addWidget(later);
    area->setWidget(content);
    (new QVBoxLayout(page))->addWidget(area);
    tabs.addTab(page, QStringLiteral("Settings"));
    tabs.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tabs));
    tabs.resize(tabs.sizeHint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return area->viewport()->size() == content->size(); }, 2000));
    EXPECT_FALSE(area->verticalScrollBar()->isVisible());
    EXPECT_FALSE(area->horizontalScrollBar()->isVisible());

    // A field shown later widens and lengthens the hint of the tabs around it.
    const QSize before = tabs.sizeHint();
    later->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return tabs.sizeHint().width() > before.width(); }, 2000));
    EXPECT_GT(tabs.sizeHint().height(), before.height());

    // Given less than its hint, it scrolls.
    tabs.resize(before);
    EXPECT_TRUE(QTest::qWaitFor([&] { return area->verticalScrollBar()->isVisible(); }, 2000));
}

}  // namespace

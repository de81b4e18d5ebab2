// The palette icon of "GetEmails" is drawn from the plug-in's SVG resource.
#include "ActionGetEmails.h"

#include "../support/QtTestApp.h"

#include <QGuiApplication>
#include <QPixmap>
#include <gtest/gtest.h>

namespace {
QUORVANE_TEST_APP(QGuiApplication);
}  // namespace

TEST(GetEmailsIcon, RenderedAtTheAskedSize) {
    Q_INIT_RESOURCE(EmailSMS);
    ActionGetEmails a(XMLNode::emptyNode(), nullptr);
    for (double size : {32.0, 16.0}) {
        QPixmap* icon = a.getIcon(size);
        ASSERT_NE(icon, nullptr);
        ASSERT_FALSE(icon->isNull());
        EXPECT_EQ(icon->width(), int(size));
    }
}

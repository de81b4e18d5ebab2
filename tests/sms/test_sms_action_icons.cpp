// The SMPP actions' palette icons come from the plug-in's resources.
#include "ActionCheckSMS.h"
#include "ActionSendSMSsmpp.h"

#include "../support/QtTestApp.h"

#include <QGuiApplication>
#include <QPixmap>
#include <gtest/gtest.h>
#include <memory>

namespace {
// Builds both SMPP actions from empty settings and checks the pixmap each returns; QPixmap needs
// the GUI application set up here.
QUORVANE_TEST_APP(QGuiApplication);
}  // namespace

TEST(SmsActionIcons, LoadAndFollowTheAskedSize) {
    // Registers the resources explicitly, since a linker may drop their initialiser from a static
    // library. The macro must not be used inside a namespace.
    Q_INIT_RESOURCE(EmailSMS);
    std::unique_ptr<ActionItem> actions[] = {std::make_unique<ActionSendSMSsmpp>(XMLNode::emptyNode(), nullptr),
                                             std::make_unique<ActionCheckSMS>(XMLNode::emptyNode(), nullptr)};
    for (auto& a : actions) {
        SCOPED_TRACE(a->getTypeName());
        // The second, smaller size would expose an icon kept from the first call.
        for (double size : {32.0, 16.0}) {
            QPixmap* icon = a->getIcon(size);
            ASSERT_NE(icon, nullptr);
            ASSERT_FALSE(icon->isNull());
            EXPECT_EQ(icon->width(), int(size));
        }
    }
}

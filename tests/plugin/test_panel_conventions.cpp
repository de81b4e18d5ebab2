// The rules every panel handler follows (PanelConventions): a setting is
// written, and the document marked, once and only on a change.
#include "PanelConventions.h"
#include "SecretText.h"

#include "../support/QtTestApp.h"
#include "../support/PanelTyping.h"
#include "../support/RecordingHost.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

// Calls the PanelConventions functions on bare widgets and local settings, with no real panel
// around them. Each test makes a RecordingHost first, whose modified count shows how often the
// document was marked, and then compares that count and the setting after each step. Values pass
// from widget to setting; the returned bool tells whether anything was written.
QUORVANE_TEST_APP(QApplication);

using quorvane_test::RecordingHost;

namespace {

using quorvane_test::typeWithoutConfirming;

TEST(PanelConventions, StoresOnlyAChangeAndNothingWhileInitializing) {
    RecordingHost host;
    int port = 25;
    EXPECT_FALSE(PanelConventions::store(port, 25));
    EXPECT_TRUE(PanelConventions::store(port, 26));
    // While a panel is being filled, even a differing value is neither stored nor marked, so port
    // stays at 26.
    EXPECT_FALSE(PanelConventions::storeUnlessInitializing(true, port, 27));
    EXPECT_EQ(port, 26);
    EXPECT_TRUE(PanelConventions::storeUnlessInitializing(false, port, 27));
    // Four calls so far, of which the two that changed port made a mark.
    EXPECT_EQ(host.modified, 2);

    // Line edits compare the exact text: blanks count.
    QLineEdit edit;
    QString server = "smtp";
    edit.setText("smtp");
    EXPECT_FALSE(PanelConventions::commitLineEdit(&edit, server));
    edit.setText(" smtp");
    EXPECT_TRUE(PanelConventions::commitLineEdit(&edit, server));
    EXPECT_EQ(server, " smtp");
    EXPECT_EQ(host.modified, 3);
}

TEST(PanelConventions, ASecretKeepsItsStoredFormWhenRetypedTheSame) {
    RecordingHost host;
    QString before;
    ASSERT_TRUE(SecretText(QStringLiteral("pw")).storedForm(&before));
    SecretText secret = SecretText::fromStored(before);
    ASSERT_EQ(secret.value(), "pw");
    QLineEdit edit;
    edit.setText(secret);
    // The text equals the clear value, so the secret object is left alone. Its stored form
    // therefore stays the same to the letter, which the comparison below checks.
    EXPECT_FALSE(PanelConventions::commitLineEdit(&edit, secret));
    QString after;
    ASSERT_TRUE(secret.storedForm(&after));
    EXPECT_EQ(after, before);
    edit.setText("new");
    EXPECT_TRUE(PanelConventions::commitLineEdit(&edit, secret));
    EXPECT_EQ(secret.value(), "new");
    EXPECT_EQ(host.modified, 1);
}

TEST(PanelConventions, CommitTakesTypedTextClampedOnce) {
    struct Case {
        const char* what;
        int setting;
        const char* typed;  // null: nothing typed
        int stored;
        int marks;
    } cases[] = {
        {"typed, not confirmed", 10, "42", 42, 1},
        {"unchanged", 10, nullptr, 10, 0},
        {"typed the same", 10, "10", 10, 0},
        {"out of range below, shown clamped", 2, nullptr, 5, 1},
        {"out of range above, shown clamped", 5000, nullptr, 999, 1},
        {"typed beyond the range is not taken", 10, "5000", 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingHost host;
        QSpinBox box;
        box.setRange(5, 999);
        int setting = c.setting;
        // QSpinBox clamps what it is given to 5..999, so 2 becomes 5 and 5000 becomes 999. The box
        // then differs from the setting before anything is typed, and the commit stores what the
        // box shows.
        box.setValue(setting);
        if (c.typed) typeWithoutConfirming(&box, QLatin1String(c.typed));
        PanelConventions::commitSpinBox(false, &box, setting);
        EXPECT_EQ(setting, c.stored);
        EXPECT_EQ(host.modified, c.marks);
        // After the first commit box and setting agree, so a second one adds no mark.
        PanelConventions::commitSpinBox(false, &box, setting);
        EXPECT_EQ(host.modified, c.marks);
    }
    RecordingHost host;
    QDoubleSpinBox rate;
    rate.setRange(0, 1e9);
    double perMinute = 1.239;
    rate.setValue(perMinute);
    EXPECT_FALSE(PanelConventions::commitSpinBox(true, &rate, perMinute));  // still filling: nothing
    EXPECT_TRUE(PanelConventions::commitSpinBox(false, &rate, perMinute));
    // QDoubleSpinBox shows two decimals unless told otherwise, so 1.239 was rounded to 1.24 on
    // entry, and the rounded number is what gets stored.
    EXPECT_DOUBLE_EQ(perMinute, 1.24);
    EXPECT_FALSE(PanelConventions::commitSpinBox(false, &rate, perMinute));
}

TEST(PanelConventions, ColumnChooser) {
    // Confirming marks the document even when the same column is picked again, unlike the spin
    // boxes and line edits above. An empty choice is valid and clears the column.
    struct Case {
        const char* what;
        bool confirm;
        const char* chosen;
        const char* stored;
        int marks;
    } cases[] = {
        {"cancelled", false, "", "smsTo", 0},
        {"confirmed", true, "phone", "phone", 1},
        {"confirmed, same column", true, "smsTo", "smsTo", 1},
        {"confirmed, no column", true, "", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingHost host;
        host.confirm = c.confirm;
        host.chosen = QLatin1String(c.chosen);
        QWidget panel;
        QPushButton button("smsTo");
        QString setting = "smsTo";
        PanelConventions::chooseColumn(&panel, &button, setting, 1, nullptr);
        // The chooser is handed the input pin and the present column, also when it is cancelled
        // afterwards.
        EXPECT_EQ(host.lastPin, 1);
        EXPECT_EQ(host.lastCurrent, "smsTo");
        EXPECT_EQ(setting, c.stored);
        // The button carries the column name as its text, so it has to follow the setting.
        EXPECT_EQ(button.text(), c.stored);
        EXPECT_EQ(host.modified, c.marks);
    }
}

}  // namespace

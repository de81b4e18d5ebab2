// The "GetEmails" panel, driven through its widgets.
#include "ActionGetEmails.h"
#include "GetMailContentFlag.h"
#include "Interface_ActionGetEmails.h"

#include "../support/QtTestApp.h"
#include "../webservices/PanelTestSupport.h"

#include <QCheckBox>
#include <QDate>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QTabWidget>

// Checks the panel against the action it edits. Most tests build an action from XML, open a panel
// on it, work the widgets through helpers such as click(), comboTo() and spinTo(), then compare
// the action's fields with the state of the widgets. The action has to exist before the panel,
// which takes its first display from it. Notifications counts what the host is told, so a test can
// also tell one edit from two, or from none.
QUORVANE_TEST_APP(QApplication);

using namespace panel_test;
using A = ActionGetEmails;
using Panel = Interface_ActionGetEmails;

namespace {

const QString kDefaults = QStringLiteral("<GetEmails/>");
// Base for the rule table below, so its values are the starting points there: content 45 is 1 + 4
// + 8 + 32, postAction 2 is delete, and the folders and numbers differ from those the rules enter.
const QString kEdited = QStringLiteral(
    "<GetEmails purge='0' ssl='0' deleteSeenOnly='0' getUnseenOnly='0' postAction='2' mailbox='Archive/2024' "
    "content='45' older='12' server='mail.example.test' port='1143' nMaxRetry='7' wait='30' readTimeOut='20000' "
    "writeTimeOut='15000' login='ann' password='pw 1' imageFolder='/tmp/img' attachmentFolder=':/att'/>");
const QString kPop = QStringLiteral("<GetEmails protocol='pop3' purge='1' postAction='0' port='995'/>");

TEST(GetEmailsPanel, OpeningAndClosingWritesNothing) {
    for (const QString& element : {kDefaults, kEdited, kPop}) {
        SCOPED_TRACE(element.toStdString());
        checkOpenCloseWritesNothing<A, Panel>(element);
    }
}

TEST(GetEmailsPanel, ShowsTheSettings) {
    Notifications n;
    auto action = makeAction<A>(kEdited);
    Panel panel(nullptr, action.get());
    EXPECT_EQ(panel.windowTitle(), "Interface_ActionGetEmails");
    EXPECT_EQ(child<QTabWidget>(&panel, "tabWidget")->currentIndex(), 0);
    EXPECT_EQ(child<QLineEdit>(&panel, "leServer")->text(), "mail.example.test");
    EXPECT_EQ(child<QSpinBox>(&panel, "sbPort")->value(), 1143);
    EXPECT_EQ(child<QLineEdit>(&panel, "leMailbox")->text(), "Archive/2024");
    EXPECT_EQ(child<QLineEdit>(&panel, "lePassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(child<QLineEdit>(&panel, "lePassword")->text(), "pw 1");
    // The combo and cbPopDeleteMail show the same postAction, so 2 gives "Delete" in one and a
    // tick in the other, although this is an IMAP action and the box is hidden for IMAP.
    EXPECT_EQ(child<QComboBox>(&panel, "cmbPostAction")->currentText(), "Delete");
    EXPECT_TRUE(child<QCheckBox>(&panel, "cbPopDeleteMail")->isChecked());
    // content 45 = text, images, attachments, overwrite attachments
    EXPECT_TRUE(child<QCheckBox>(&panel, "cbText")->isChecked());
    EXPECT_FALSE(child<QCheckBox>(&panel, "cbHtml")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(&panel, "cbSaveImages")->isChecked());
    EXPECT_FALSE(child<QCheckBox>(&panel, "cbOverwriteImages")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(&panel, "cbOverwriteIAttachments")->isChecked());
    EXPECT_EQ(child<QSpinBox>(&panel, "sbTimeOutRead")->value(), 20000);
    const struct {
        const char* name;
        int min, max;
    } ranges[] = {{"sbPort", 0, 65535},         {"sbOlder", 0, 999999999},          {"sbNMaxRetry", 0, 99},
                  {"sbWaitBeforeReConnection", 5, 999}, {"sbTimeOutRead", 5000, 60000}, {"sbTimeOutWrite", 5000, 60000}};
    for (const auto& r : ranges) {
        EXPECT_EQ(child<QSpinBox>(&panel, r.name)->minimum(), r.min) << r.name;
        EXPECT_EQ(child<QSpinBox>(&panel, r.name)->maximum(), r.max) << r.name;
    }
    // Filling widgets in Qt raises their change signals, so a zero here means the panel kept its
    // own set-up apart from user edits.
    EXPECT_EQ(n.total(), 0);
    screenshot(&panel, QStringLiteral("Interface_ActionGetEmails"));
}

TEST(GetEmailsPanel, OutOfRangeValuesAreCommittedClampedOnce) {
    Notifications n;
    // Each value lies outside its spin box: wait 1 becomes 5, readTimeOut 100 becomes 5000,
    // writeTimeOut 90000 becomes 60000 and nMaxRetry 500 becomes 99.
    auto action = makeAction<A>(QStringLiteral("<GetEmails wait='1' readTimeOut='100' writeTimeOut='90000' nMaxRetry='500'/>"));
    Panel panel(nullptr, action.get());
    n.watch(&panel);
    EXPECT_EQ(n.total(), 0);
    panel.commitDisplayedProperties();
    EXPECT_EQ(action->wait, 5);
    EXPECT_EQ(action->readTimeOut, 5000);
    EXPECT_EQ(action->writeTimeOut, 60000);
    EXPECT_EQ(action->nMaxRetry, 99);
    // One notification per corrected field, four in all. The second commit finds fields and
    // widgets equal, so the total stays at 4.
    EXPECT_EQ(n.host.modified, 4);
    panel.commitDisplayedProperties();
    EXPECT_EQ(n.total(), 4);
}

TEST(GetEmailsPanel, HandlerRules) {
    using R = HandlerRule<A>;
    // Each expected content is 45 with one bit flipped: text 45 - 1 = 44, html 45 + 2 = 47, images
    // 45 - 4 = 41, overwrite images 45 + 16 = 61, attachments 45 - 8 = 37, overwrite attachments
    // 45 - 32 = 13. Switching attachments off leaves their overwrite bit set.
    auto content = [](const A& a) { return QVariant(a.content); };
    // A rule pairs an edit with the getter to read, the value wanted and the kind of notification.
    // Rules start afresh from kEdited: html expects 47, not the 46 it would be after the text
    // click. getUnseenOnly, mailbox and the content boxes expect Changed, the rest Modified, so a
    // rule for a new setting has to name the right one.
    const std::vector<R> rules = {
        {"ssl", click("cbSSL"), [](const A& a) { return QVariant(a.ssl); }, true, Modified, 1},
        {"deleteSeenOnly", click("cbDeleteRead"), [](const A& a) { return QVariant(a.deleteSeenOnly); }, true,
         Modified, 1},
        {"getUnseenOnly", click("cbGetUnseenOnly"), [](const A& a) { return QVariant(a.getUnseenOnly); }, true,
         Changed, 1},
        {"protocol", comboTo("cmbProtocol", 1), [](const A& a) { return QVariant(a.protocol); }, 1, Modified, 0},
        {"purge", comboTo("cmbAction", 1), [](const A& a) { return QVariant(a.purge); }, 1, Modified, 0},
        {"postAction", comboTo("cmbPostAction", 0), [](const A& a) { return QVariant(a.postAction); }, 0, Modified, 0},
        {"delete mail", click("cbPopDeleteMail"), [](const A& a) { return QVariant(a.postAction); }, 1, Modified, 1},
        {"text", click("cbText"), content, 44, Changed, 1},
        {"html", click("cbHtml"), content, 47, Changed, 1},
        {"images", click("cbSaveImages"), content, 41, Changed, 1},
        {"overwrite images", click("cbOverwriteImages"), content, 61, Changed, 1},
        {"attachments", click("cbSaveAttachments"), content, 37, Changed, 1},
        {"overwrite attachments", click("cbOverwriteIAttachments"), content, 13, Changed, 1},
        {"older", spinTo("sbOlder", 40), [](const A& a) { return QVariant(a.older); }, 40, Modified, 0},
        {"port", spinTo("sbPort", 2143), [](const A& a) { return QVariant(a.port); }, 2143, Modified, 0},
        {"nMaxRetry", spinTo("sbNMaxRetry", 3), [](const A& a) { return QVariant(a.nMaxRetry); }, 3, Modified, 0},
        {"wait", spinTo("sbWaitBeforeReConnection", 60), [](const A& a) { return QVariant(a.wait); }, 60, Modified,
         0},
        {"readTimeOut", spinTo("sbTimeOutRead", 6000), [](const A& a) { return QVariant(a.readTimeOut); }, 6000,
         Modified, 0},
        {"writeTimeOut", spinTo("sbTimeOutWrite", 7000), [](const A& a) { return QVariant(a.writeTimeOut); }, 7000,
         Modified, 0},
        // Line edits keep the text as typed, blanks included.
        {"server", typeAndLeave("leServer", " imap.test "), [](const A& a) { return QVariant(a.server); },
         " imap.test ", Modified, 0},
        {"login", typeAndLeave("leLogin", "bob"), [](const A& a) { return QVariant(a.login); }, "bob", Modified, 0},
        {"password", typeAndLeave("lePassword", "s3cret"), [](const A& a) { return QVariant(a.password.value()); },
         "s3cret", Modified, 0},
        {"mailbox", typeAndLeave("leMailbox", " Sent "), [](const A& a) { return QVariant(a.mailbox); }, " Sent ",
         Changed, 0},
        {"imageFolder", typeAndLeave("leImageFolder", "/tmp/x"), [](const A& a) { return QVariant(a.imageFolder); },
         "/tmp/x", Modified, 0},
        {"attachmentFolder", typeAndLeave("leAttachmentFolder", "/tmp/y"),
         [](const A& a) { return QVariant(a.attachmentFolder); }, "/tmp/y", Modified, 0},
    };
    checkRules<A, Panel>(kEdited, rules);
}

// Which widgets the protocol, the action and the post-action leave shown.
TEST(GetEmailsPanel, VisibilityFollowsProtocolActionAndPostAction) {
    // Purge hides the reading part and shows the age limit; an IMAP read shows that limit for
    // postAction 2 but not for 1, and cbDeleteRead needs IMAP as well. mailboxRow is about being
    // enabled, not shown, since POP3 leaves the mailbox row in place but greyed out.
    const struct {
        const char* element;
        bool afterReading, postCombo, popDelete, unseen, content, ageLimit, deleteRead, mailboxRow;
    } cases[] = {
        {"<GetEmails postAction='1'/>", true, true, false, true, true, false, false, true},
        {"<GetEmails postAction='2'/>", true, true, false, true, true, true, true, true},
        {"<GetEmails purge='1'/>", false, false, false, false, false, true, true, true},
        {"<GetEmails protocol='pop3' postAction='1'/>", true, false, true, false, true, false, false, false},
        {"<GetEmails protocol='pop3' purge='1'/>", false, false, false, false, false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        Notifications n;
        auto action = makeAction<A>(QString::fromLatin1(c.element));
        Panel panel(nullptr, action.get());
        // The panel is never shown here, so isVisible() would be false for every child. isHidden()
        // tells whether the widget itself was hidden.
        auto shown = [&](const char* name) { return !child<QWidget>(&panel, name)->isHidden(); };
        EXPECT_EQ(shown("labelAfterReading"), c.afterReading);
        EXPECT_EQ(shown("cmbPostAction"), c.postCombo);
        EXPECT_EQ(shown("cbPopDeleteMail"), c.popDelete);
        EXPECT_EQ(shown("cbGetUnseenOnly"), c.unseen);
        EXPECT_EQ(shown("gbContent"), c.content);
        EXPECT_EQ(shown("frameDelete"), c.ageLimit);
        EXPECT_EQ(shown("cbDeleteRead"), c.deleteRead);
        for (const char* w : {"labelMailbox", "leMailbox", "pbBrowse"}) {
            EXPECT_TRUE(shown(w)) << w;
            EXPECT_EQ(child<QWidget>(&panel, w)->isEnabled(), c.mailboxRow) << w;
        }
        EXPECT_EQ(n.total(), 0);
    }
}

// The default port replaces a typed one whenever the service changes.
TEST(GetEmailsPanel, DefaultPortFollowsProtocolAndTls) {
    // The usual ports are 993 for IMAP with TLS and 143 without, 995 and 110 for POP3. The typed
    // 7993 or 7 matches none of them, so the result has to come from the replacement. The first
    // row turns IMAP with TLS into POP3 with TLS, hence 995; the fourth switches TLS off under
    // IMAP, hence 143.
    const struct {
        const char* element;
        Edit edit;
        int port;
    } cases[] = {
        {"<GetEmails ssl='1' port='7993'/>", comboTo("cmbProtocol", 1), 995},
        {"<GetEmails ssl='0' port='7993'/>", comboTo("cmbProtocol", 1), 110},
        {"<GetEmails protocol='pop3' ssl='0' port='7'/>", comboTo("cmbProtocol", 0), 143},
        {"<GetEmails ssl='1' port='7993'/>", click("cbSSL"), 143},
        {"<GetEmails ssl='0' port='7993'/>", click("cbSSL"), 993},
        {"<GetEmails protocol='pop3' ssl='0' port='7'/>", click("cbSSL"), 995},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        Notifications n;
        auto action = makeAction<A>(QString::fromLatin1(c.element));
        Panel panel(nullptr, action.get());
        n.watch(&panel);
        c.edit(&panel);
        EXPECT_EQ(action->port, c.port);
        EXPECT_EQ(child<QSpinBox>(&panel, "sbPort")->value(), c.port);
        // Two settings change, the service and the port, yet the host hears once: the port written
        // into the spin box must not count as a second edit. The commit then finds nothing left to
        // store.
        EXPECT_EQ(n.host.modified, 1);
        panel.commitDisplayedProperties();
        EXPECT_EQ(n.host.modified, 1);
    }
}

TEST(GetEmailsPanel, PostActionComboAndDeleteBoxStayInStep) {
    Notifications n;
    auto action = makeAction<A>(QStringLiteral("<GetEmails postAction='1'/>"));
    Panel panel(nullptr, action.get());
    auto* combo = child<QComboBox>(&panel, "cmbPostAction");
    auto* box = child<QCheckBox>(&panel, "cbPopDeleteMail");
    combo->setCurrentIndex(2);
    EXPECT_TRUE(box->isChecked());
    EXPECT_FALSE(child<QWidget>(&panel, "frameDelete")->isHidden());
    box->click();
    // Unticking stores 1, not 0, and moves the combo along. The rule table gets 1 as well from a
    // panel opened at 2, so this is not just the earlier value coming back.
    EXPECT_EQ(action->postAction, 1);
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_TRUE(child<QWidget>(&panel, "frameDelete")->isHidden());
    box->click();
    EXPECT_EQ(action->postAction, 2);
    EXPECT_EQ(combo->currentIndex(), 2);
    // Three user edits, three notifications. The widget that the panel sets to match must not
    // report again, or edits would count double.
    EXPECT_EQ(n.host.modified, 3);
}

TEST(GetEmailsPanel, ContentBoxesShowTheirFolderRows) {
    Notifications n;
    auto action = makeAction<A>(QStringLiteral("<GetEmails content='63'/>"));
    Panel panel(nullptr, action.get());
    EXPECT_FALSE(child<QWidget>(&panel, "widgetImage")->isHidden());
    click("cbSaveImages")(&panel);
    EXPECT_TRUE(child<QWidget>(&panel, "widgetImage")->isHidden());
    // Just the images bit goes: 63 - 4 = 59, with the bit for overwriting images kept.
    EXPECT_EQ(action->content, 63 & ~GetMailContentImages);
    click("cbSaveAttachments")(&panel);
    EXPECT_TRUE(child<QWidget>(&panel, "widgetAttachment")->isHidden());
    click("cbSaveAttachments")(&panel);
    EXPECT_FALSE(child<QWidget>(&panel, "widgetAttachment")->isHidden());
}

// "(before D-Mon-YYYY)": no leading zero, the locale's short month name.
TEST(GetEmailsPanel, CutOffLabelShowsTheDateOlderDaysAgo) {
    // The label and the expected text both take the month name from the default locale. That
    // default is process-wide, so it is put back at the end or later tests would inherit it.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    for (int older : {0, 30, 400}) {
        SCOPED_TRACE(older);
        Notifications n;
        auto action = makeAction<A>(QStringLiteral("<GetEmails/>"));
        Panel panel(nullptr, action.get());
        spinTo("sbOlder", older)(&panel);
        // A positive age counts backwards, hence the minus. QString::number() gives the day
        // without padding, 5 rather than 05, while the month goes through QLocale.
        const QDate d = QDate::currentDate().addDays(-older);
        const QString expected =
            "(before " + QString::number(d.day()) + "-" + QLocale().toString(d, "MMM") + "-" + QString::number(d.year()) + ")";
        EXPECT_EQ(child<QLabel>(&panel, "labelDate")->text(), expected);
    }
    QLocale::setDefault(QLocale::c());
}

// The folder choosers: a picked folder is shown and stored (marking the
// document once); a cancelled chooser changes nothing.
TEST(GetEmailsPanel, FolderChoosersStoreAPickedFolder) {
    QTemporaryDir picked;
    ASSERT_TRUE(picked.isValid());
    const struct {
        const char* button;
        const char* edit;
        const char* title;
        bool pick;
    } cases[] = {
        {"pbBrowseImageFolder", "leImageFolder", "Select Image Dir", true},
        {"pbBrowseImageFolder", "leImageFolder", "Select Image Dir", false},
        {"pbBrowseAttachmentFolder", "leAttachmentFolder", "Select Attachment Dir", true},
        {"pbBrowseAttachmentFolder", "leAttachmentFolder", "Select Attachment Dir", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.button) + (c.pick ? " pick" : " cancel"));
        Notifications n;
        auto action = makeAction<A>(QStringLiteral("<GetEmails content='63' imageFolder='/tmp' attachmentFolder='/tmp'/>"));
        Panel panel(nullptr, action.get());
        n.watch(&panel);
        QString title;
        // The click below opens a modal dialog and doesn't return until it closes, so the timer
        // has to be armed first. Its lambda runs inside the dialog's own event loop, where the
        // captured locals are still alive.
        QTimer::singleShot(50, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            title = dialog->windowTitle();
            if (c.pick) {
                // Accepted with no name typed, the chooser gives its current folder.
                dialog->setDirectory(picked.path());
                // QFileDialog::accept() is protected; through the public QDialog::accept() the
                // same virtual function is reached.
                static_cast<QDialog*>(dialog)->accept();
            } else {
                dialog->reject();
            }
        });
        click(c.button)(&panel);
        EXPECT_EQ(title, QString::fromLatin1(c.title));
        const QString expected = c.pick ? picked.path() : QStringLiteral("/tmp");
        EXPECT_EQ(child<QLineEdit>(&panel, c.edit)->text(), expected);
        EXPECT_EQ(QString(c.edit) == "leImageFolder" ? action->imageFolder : action->attachmentFolder, expected);
        // The folder goes into the line edit and into the action, but the pick counts as one edit,
        // with no commit needed.
        EXPECT_EQ(n.host.modified, c.pick ? 1 : 0);
        EXPECT_EQ(n.changed, 0);
    }
}

}  // namespace

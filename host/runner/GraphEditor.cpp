/*
 * Opens one action of a graph in its property panel and puts changed settings back into the file.
 * open() takes the graph in two forms: GraphRunner builds the live action, GraphDocumentText keeps
 * the bytes, and childIndex says which element belongs to the action. exec() shows the panel,
 * learns of changes through host.modified and calls writeBack(), which serialises the action and
 * replaces that one element. open() must have succeeded before exec(), which relies on the edited
 * action.
 */
#include "GraphEditor.h"
#include "ActionItem.h"
#include "CsvReader.h"
#include "PanelWindowLayout.h"
#include "UpdateClassWidget.h"
#include "WideOStream.h"
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>
#include <functional>

GraphEditor::GraphEditor(PluginRegistry* r) : registry(r) {}

GraphEditor::~GraphEditor() {
    // Another host may be installed by now, so the backend is cleared only when it is this one,
    // which is about to go.
    if (MainUI::backend() == &host) MainUI::setBackend(nullptr);
}

bool GraphEditor::fail(const QString& why) {
    err = why;
    return false;
}

bool GraphEditor::open(const QString& graphPath, const QString& node, const QList<GraphRunner::PinRef>& inputs,
                       const QHash<QString, QString>& variables) {
    path = graphPath;
    nodeId = node;
    runner = std::make_unique<GraphRunner>(registry);
    // The variables go in before load(), because the actions are made there with a pointer to this
    // context.
    for (auto it = variables.constBegin(); it != variables.constEnd(); ++it)
        runner->context.variables.insert(it.key(), it.value());
    if (!runner->load(graphPath)) return fail(runner->error());
    // The action belongs to runner and is valid as long as that runner is; a new open() replaces
    // both.
    edited = runner->action(node);
    if (!edited) return fail(QStringLiteral("%1: no action named '%2'").arg(graphPath, node));

    if (!document.load(graphPath)) return fail(QStringLiteral("%1: %2").arg(graphPath, document.error()));
    // The element is written back as UTF-8 into the document's own bytes.
    const QByteArray head = document.bytes().left(200);
    const QRegularExpression declared(QStringLiteral("^<\\?xml[^>]*encoding\\s*=\\s*[\"']([^\"']*)[\"']"));
    const QRegularExpressionMatch m = declared.match(QString::fromLatin1(head));
    // A document with neither a byte order mark of UTF-16 nor a declared encoding counts as UTF-8.
    // Case is ignored, so "utf-8" passes and "ISO-8859-1" is refused.
    if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF") ||
        (m.hasMatch() && m.captured(1).compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) != 0))
        return fail(QStringLiteral("%1: only a UTF-8 document can be edited").arg(graphPath));
    const XMLNode root = XMLNode::parseFile(graphPath);
    // Elements are matched by position, so the XML parser and the tag scanner must count the same
    // children. The name comparison further down checks the chosen position once more.
    if (root.nChildNode() != document.children().size())
        return fail(QStringLiteral("%1: cannot find the elements of the document").arg(graphPath));
    for (int i = 0; i < root.nChildNode(); ++i) {
        const XMLNode el = root.getChildNode(i);
        const char16_t* name = el.getAttribute(u"node");
        if (el.getName() != QLatin1String("Link") && name && QString::fromUtf16(name) == node) childIndex = i;
    }
    if (childIndex < 0 || document.children()[childIndex].name != root.getChildNode(childIndex).getName().toUtf8())
        return fail(QStringLiteral("%1: cannot find the element of '%2'").arg(graphPath, node));

    // A pin fed by a table offers its columns; a pin linked from another
    // action offers the columns of the table that feeds that action's pin 0,
    // which the actions pass on ahead of the columns they add.
    auto tableColumns = [&](const QString& action, int pin, QStringList* names) {
        for (const GraphRunner::PinRef& in : inputs) {
            if (in.action != action || in.pin != pin) continue;
            CsvReader csv;
            if (!csv.open(in.file)) return fail(csv.error());
            for (int c = 0; c < csv.header().getNumberOfColumns(); ++c) *names << csv.header().colName(c);
        }
        return true;
    };
    for (int pin = 0; pin < edited->nInputPins; ++pin) {
        QStringList names;
        if (!tableColumns(node, pin, &names)) return false;
        // A table given for the pin itself wins: the links are searched only while names is empty,
        // and the search ends at the first link that yields columns.
        for (int i = 0; names.isEmpty() && i < root.nChildNode(); ++i) {
            const XMLNode link = root.getChildNode(i);
            if (link.getName() != QLatin1String("Link")) continue;
            const QString to = QString::fromUtf16(xmltoa(link.getAttribute(u"to")));
            if (to != node || xmltoi(link.getAttribute(u"toPin"), 0) != pin) continue;
            if (!tableColumns(QString::fromUtf16(xmltoa(link.getAttribute(u"from"))), 0, &names)) return false;
        }
        if (!names.isEmpty()) host.columnsByPin.insert(pin, names);
    }
    // Pins count from 0: with two input pins, 0 and 1 pass and 2 is refused.
    for (const GraphRunner::PinRef& in : inputs)
        if (in.action == node && in.pin >= edited->nInputPins)
            return fail(QStringLiteral("'%1' has no input pin %2").arg(node).arg(in.pin));
    return true;
}

namespace {
// The window of the panel: closing it commits what is still being edited.
class PanelWindow : public QWidget {
public:
    UpdateClassWidget* panel = nullptr;
    QString screenshotPath;
    bool screenshotSaved = true;
    std::function<void()> onClosed;

protected:
    void closeEvent(QCloseEvent* e) override {
        // The commit comes first, so that a value still in an edit field reaches the action before
        // the picture is taken and before exec() saves.
        if (panel) panel->commitDisplayedProperties();
        if (!screenshotPath.isEmpty()) {
            // Lets pending repaints run, so that the picture shows the committed values.
            QCoreApplication::processEvents();
            screenshotSaved = grab().toImage().save(screenshotPath, "PNG");
        }
        e->accept();
        if (onClosed) onClosed();
    }
};
}  // namespace

int GraphEditor::exec(int closeAfterMs, const QString& screenshotPath) {
    // The host is installed before the panel is made and withdrawn after it is deleted, so the
    // panel's calls to MainUI reach it for its whole life.
    MainUI::setBackend(&host);
    PanelWindow window;
    window.setWindowTitle(QStringLiteral("%1 (%2)").arg(nodeId, QString::fromLatin1(edited->getTypeName())));
    UpdateClassWidget* panel = edited->createInterface(&window);
    if (!panel) {
        MainUI::setBackend(nullptr);
        fail(QStringLiteral("the action '%1' has no property panel").arg(nodeId));
        return 2;
    }
    QObject::connect(panel, &UpdateClassWidget::propertiesChanged, [this] { host.modified = true; });
    window.panel = panel;
    window.screenshotPath = screenshotPath;
    showPanelWindow(&window, panel);
    // A negative time sets no timer, and 0 closes the window once events are processed. With the
    // window as context object, the call is dropped if the window is gone first.
    if (closeAfterMs >= 0) QTimer::singleShot(closeAfterMs, &window, [&window] { window.close(); });
    QEventLoop loop;
    window.onClosed = [&loop] { loop.quit(); };
    loop.exec();
    // Cleared before the delete, so that a late close event cannot commit through a dead panel.
    window.panel = nullptr;
    delete panel;
    MainUI::setBackend(nullptr);
    // A failed screenshot returns before writeBack(), so the document is not written in that case.
    if (!window.screenshotSaved) {
        fail(QStringLiteral("cannot save the screenshot '%1'").arg(screenshotPath));
        return 2;
    }
    return writeBack() ? 0 : 2;
}

bool GraphEditor::writeBack() {
    if (!host.modified) return true;
    const QString kept = QStringLiteral("%1: the document is left as it was: ").arg(path);
    WideOStream out;
    edited->save(out, QString::fromLatin1(edited->getTypeName()));
    // An element without one of its settings would lose it for good.
    if (out.failed()) return fail(kept + QStringLiteral("'%1' cannot save all its settings (%2)").arg(nodeId, out.failure()));
    // The line break after the element is the document's own, kept in place.
    QString element = out.str();
    while (element.endsWith(QLatin1Char('\n')) || element.endsWith(QLatin1Char('\r'))) element.chop(1);
    // The replacement is made on a copy: if a check below fails, document keeps its bytes and
    // spans as they were.
    GraphDocumentText next = document;
    if (!next.replaceChild(childIndex, element)) return fail(kept + next.error());
    // Only a document that reads back as it was read is written.
    QString why;
    int line = 0;
    const XMLNode root = XMLNode::parseString(QString::fromUtf8(next.bytes()), &why, &line);
    // The count is compared as well as the syntax, since text that parses but adds or drops a
    // sibling would shift the elements after it.
    if (root.isEmpty() || root.nChildNode() != next.children().size())
        return fail(kept + QStringLiteral("the element of '%1' would not read back (line %2: %3)")
                               .arg(nodeId)
                               .arg(line)
                               .arg(why.isEmpty() ? QStringLiteral("its elements change") : why));
    if (!next.save(path)) return fail(QStringLiteral("%1: %2").arg(path, next.error()));
    // Taken over only after the save, so that a further writeBack() finds the element at its new
    // offsets.
    document = next;
    return true;
}

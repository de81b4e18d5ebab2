#include "Interface_SelectMailbox.h"
#include "MailboxTableModel.h"
#include "ModifiedUtf7.h"
#include "SharedHelpers.h"
#include "ui_Interface_SelectMailbox.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QScrollBar>

namespace {

// A quoted string at `pos` (on its opening quote): its value with the
// \\ and \" escapes resolved; `pos` ends after the closing quote.
bool readQuoted(const QByteArray& text, int* pos, QByteArray* value) {
    // On failure `pos` is unchanged, but `value` may hold the part read so far, so callers must go
    // by the result.
    value->clear();
    for (int i = *pos + 1; i < text.size(); ++i) {
        const char c = text[i];
        // The character after a backslash is taken literally, whichever it is, so an escaped quote
        // does not end the string. A backslash that is the very last byte is kept as an ordinary
        // character.
        if (c == '\\' && i + 1 < text.size()) {
            *value += text[++i];
        } else if (c == '"') {
            *pos = i + 1;
            return true;
        } else {
            *value += c;
        }
    }
    // The text ended before a closing quote.
    return false;
}

// A literal at `pos` ("{n}", an optional CR LF, then n bytes up to the end).
bool readLiteral(const QByteArray& text, int pos, QByteArray* value) {
    const int close = text.indexOf('}', pos);
    if (close < 0) return false;
    bool ok = false;
    const qint64 n = text.mid(pos + 1, close - pos - 1).toLongLong(&ok);
    if (!ok || n < 0) return false;
    int start = close + 1;
    // The line break is optional, so a literal parses whether or not the reader kept it. It does
    // not count towards n.
    if (text.mid(start, 2) == "\r\n") start += 2;
    // The name must fill the rest exactly. For {5}, CR LF, Inbox the size is 10 and start is 5,
    // leaving 5 bytes, which matches; a cut or overlong literal is refused.
    if (text.size() - start != n) return false;
    *value = text.mid(start);
    return true;
}

// Accepts an unquoted name: not empty and without spaces, quotes, parentheses, an opening brace or
// control characters. The uchar cast matters where char is signed, as bytes from 0x80 up would
// otherwise be negative and count as control characters.
bool isAtom(const QByteArray& text) {
    if (text.isEmpty()) return false;
    for (char c : text)
        if (c == ' ' || c == '"' || c == '(' || c == ')' || c == '{' || uchar(c) < 0x20) return false;
    return true;
}

}  // namespace

// Example: (\HasNoChildren \Sent) "/" "Sent Items" gives the name Sent Items and the attributes
// \Sent. The outputs are written only on success; a malformed line returns false just like a
// mailbox that cannot be selected.
bool Interface_SelectMailbox::parseLine(const QByteArray& line, QString* name, QString* attributes) {
    if (!line.startsWith('(')) return false;
    const int close = line.indexOf(')');
    if (close < 0) return false;
    // A mailbox is offered unless it cannot be selected; whether it has
    // children is no special use and is not shown.
    QStringList shown;
    for (const QString& attribute : QString::fromLatin1(line.mid(1, close - 1)).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString a = attribute.toLower();
        if (a == QLatin1String("\\noselect") || a == QLatin1String("\\nonexistent")) return false;
        if (a != QLatin1String("\\haschildren") && a != QLatin1String("\\hasnochildren")) shown << attribute;
    }

    // The delimiter: a quoted character or NIL.
    int pos = close + 1;
    if (pos >= line.size() || line[pos] != ' ') return false;
    ++pos;
    QByteArray delimiter;
    // The delimiter is parsed only to find where the name starts; its value is not used. The space
    // required next also refuses a longer word that merely begins with NIL.
    if (line.mid(pos, 3).toUpper() == "NIL") pos += 3;
    else if (pos < line.size() && line[pos] == '"') {
        if (!readQuoted(line, &pos, &delimiter)) return false;
    } else {
        return false;
    }
    if (pos >= line.size() || line[pos] != ' ') return false;
    ++pos;
    if (pos >= line.size()) return false;

    QByteArray value;
    if (line[pos] == '"') {
        int end = pos;
        // Bytes after the closing quote make the line malformed, so a name is never silently cut
        // short.
        if (!readQuoted(line, &end, &value) || end != line.size()) return false;
    } else if (line[pos] == '{') {
        if (!readLiteral(line, pos, &value)) return false;
    } else {
        value = line.mid(pos);
        if (!isAtom(value)) return false;
    }
    // Reached by an empty quoted string or a {0} literal; there would be nothing to select.
    if (value.isEmpty()) return false;
    *name = QString::fromLatin1(value);
    *attributes = shown.join(QLatin1Char(' '));
    return true;
}

QString Interface_SelectMailbox::shownName(const QString& name) {
    QString shown;
    return ModifiedUtf7::decode(name, &shown) ? shown : name;
}

Interface_SelectMailbox::Interface_SelectMailbox(QWidget* parent, const QList<QByteArray>& lines)
    : QDialog(parent), form(new Ui_Interface_SelectMailbox), ui(*form) {
    ui.setupUi(this);
    QStringList names, shownNames, attributes;
    for (const QByteArray& line : lines) {
        QString name, attrs;
        // Skipped lines add to none of the three lists, so one index means the same mailbox in all
        // of them; on_pbOk_clicked relies on this.
        if (!parseLine(line, &name, &attrs)) continue;
        names << name;
        shownNames << shownName(name);
        attributes << attrs;
    }
    model_ = new MailboxTableModel(names, shownNames, attributes, this);
    ui.tableView->setModel(model_);
    ui.tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui.tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    ui.tableView->setColumnWidth(0, 300);
    ui.tableView->setColumnWidth(1, 300);
    QHeaderView* header = ui.tableView->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Interactive);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    // The second column takes what the first leaves of the view: the dialog
    // opens wide enough for its title to show whole, with room for the
    // vertical scroll bar of a long list.
    const QMargins margins = layout()->contentsMargins();
    const int needed = margins.left() + margins.right() + 2 * ui.tableView->frameWidth() +
                       ui.tableView->verticalHeader()->sizeHint().width() + header->sectionSize(0) +
                       header->sectionSizeHint(1) + ui.tableView->verticalScrollBar()->sizeHint().width();
    // Only ever widens: a dialog already wider than needed keeps its width.
    resize(qMax(width(), needed), height());
}

Interface_SelectMailbox::~Interface_SelectMailbox() = default;

void Interface_SelectMailbox::on_pbOk_clicked() {
    const int row = lastSelectedRow(ui.tableView);
    // Without a valid row the dialog stays open after the message, so accept is reached only with
    // a mailbox chosen.
    if (row < 0 || row >= model_->rowCount()) {
        QMessageBox::critical(this, QStringLiteral("Select Mailbox"),
                              QStringLiteral("Please select a mailbox or click [cancel]."), QMessageBox::Ok);
        return;
    }
    // A mailbox marked \Inbox is returned under the fixed name INBOX, which IMAP reserves for it,
    // even if the server lists it under a translated name. Other rows return the name as listed,
    // not the decoded text in the table.
    selectedMailbox = model_->attributes()[row].contains(QLatin1String("\\inbox"), Qt::CaseInsensitive)
                          ? QStringLiteral("INBOX")
                          : model_->names()[row];
    accept();
}

void Interface_SelectMailbox::on_pbCancel_clicked() {
    // Cleared before closing, so a caller that reads the field finds no mailbox after a cancel.
    selectedMailbox.clear();
    reject();
}

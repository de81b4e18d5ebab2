/*
 * Passes the mail client's messages to the log and holds the atomic run state that links the two
 * threads: requestStop writes it, while isAborted and the client's pointer read it.
 */
#include "MailboxBrowseListener.h"

#include "GlobalParameters.h"
#include "HostLookup.h"
#include "MainUI.h"

#include <QThread>

MailboxBrowseListener::MailboxBrowseListener() : runState_(GlobalParameters::Running) {}

void MailboxBrowseListener::log(int level, const QString& text) {
    if (level == 0) MainUI::addLog(1, text);
}

void MailboxBrowseListener::progress(int, const QString& text) {
    if (!text.isEmpty()) MainUI::addLog(3, text);
}

bool MailboxBrowseListener::sleep(int milliseconds) {
    // Sleeps in slices, so a stop is noticed after one slice at most.
    for (int left = milliseconds; left > 0 && !isAborted(); left -= HostLookup::kStopSliceMs)
        QThread::msleep(unsigned(qMin(left, int(HostLookup::kStopSliceMs))));
    return !isAborted();
}

bool MailboxBrowseListener::isAborted() { return runState_.load() != GlobalParameters::Running; }

void MailboxBrowseListener::requestStop() { runState_.store(GlobalParameters::Stopping); }

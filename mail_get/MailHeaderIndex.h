/*
 * Fixes which slot of a mail's header array holds which header; slots 9 to 11 exist without a
 * name.
 */
#pragma once

// Slots of MailRecord::headers.
enum MailHeaderIndex : int {
    MailHeaderDate = 0,
    MailHeaderFrom = 1,
    MailHeaderTo = 2,
    MailHeaderCc = 3,
    MailHeaderSubject = 4,
    MailHeaderMimeVersion = 5,
    MailHeaderContentType = 6,
    MailHeaderContentTransferEncoding = 7,
    MailHeaderContentDisposition = 8,
    MailHeaderSlotCount = 12,
};

#pragma once

// Bits of a mail client's content setting: what of a fetched mail is kept
// in the record and what is saved as files.
enum GetMailContentFlag : int {
    GetMailContentText = 1,
    GetMailContentHtml = 2,
    GetMailContentImages = 4,
    GetMailContentAttachments = 8,
    GetMailContentOverwriteImages = 16,
    GetMailContentOverwriteAttachments = 32,
};

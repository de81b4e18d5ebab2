#pragma once

// What one run of a mail client does.
enum GetMailAction : int {
    GetMailReadMails = 0,
    GetMailPurgeMails = 1,
};

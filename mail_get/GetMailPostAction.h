#pragma once

// What a read run does with a mail once it is fetched.
enum GetMailPostAction : int {
    GetMailLeaveMail = 0,
    GetMailMarkRead = 1,
    GetMailDeleteMail = 2,
};

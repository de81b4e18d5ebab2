#pragma once

// Where a mail client's session stands.
enum GetMailState : int {
    GetMailDisconnected = 1,
    GetMailConnected = 2,  // socket open, greeting not yet judged or judged OK
    GetMailAuthenticated = 4,
    GetMailSelected = 8,
    GetMailQuitSent = 16,  // POP3
};

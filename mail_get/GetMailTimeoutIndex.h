#pragma once

// Slots of GetMail's time-outs (milliseconds); 0, 6 and 7 are not used.
enum GetMailTimeoutIndex : int {
    GetMailTimeoutConnect = 1,
    GetMailTimeoutClose = 2,
    GetMailTimeoutRead = 3,
    GetMailTimeoutWrite = 4,
    GetMailTimeoutHandshake = 5,
    GetMailTimeoutCount = 8,
};

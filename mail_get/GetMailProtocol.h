#pragma once

// Which server protocol a mail client speaks; it also tells the decoder how
// the fetched lines are laid out.
enum GetMailProtocol : int {
    GetMailProtocolImap = 0,
    GetMailProtocolPop3 = 1,
    GetMailProtocolBase = 2,
};

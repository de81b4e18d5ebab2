#pragma once
#include <QString>

// Secrets of the actions' settings (passwords, keys) as a graph document
// holds them: `protect` gives a form that only the same user on the same
// machine can turn back into the value; it is the marker "qvsecret1:"
// followed by base64 of a random nonce and the secretbox of the UTF-8 text,
// under a random per-user key kept in the user's config folder
// (Vexo/quorvane-secret.key, mode 0600, made on first use).
//
// All functions are thread-safe and never log a secret.
class SecretStore {
public:
    // The protected form of `clear`; the empty text stays empty. Gives an
    // empty text, *ok = false and a logged warning when the key cannot be used.
    static QString protect(const QString& clear, bool* ok = nullptr);
    // The value of a stored setting: a protected form is decrypted, any other
    // text is a clear value from an older document and comes back as it is.
    // A protected form that cannot be decrypted (another user's key, damaged
    // text, unusable key file) gives an empty text and *ok = false.
    static QString reveal(const QString& stored, bool* ok = nullptr);
    // True when `stored` carries the protected form's marker.
    static bool isProtected(const QString& stored);
};

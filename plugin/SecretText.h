#pragma once
#include <QString>

// A secret setting as an action holds it: the clear value for the run, and
// the stored form it was read from. The stored form goes back into the
// document unchanged while the value has not been changed: a form that
// cannot be read here (protected under another user's key, or with the key
// file unusable) is never lost by opening and saving a document, and a
// readable one is not sealed anew on every save.
class SecretText {
public:
    SecretText() = default;
    SecretText(const QString& clear) : clear_(clear) {}  // NOLINT: used as a QString
    // A new value replaces the stored form; assigning the same value keeps it.
    SecretText& operator=(const QString& clear);
    operator const QString&() const { return clear_; }  // NOLINT
    const QString& value() const { return clear_; }

    // Read from a document: a protected form, or a clear value of an older document.
    static SecretText fromStored(const QString& stored);
    // True when there is neither a value nor a stored form to write.
    bool isEmpty() const { return clear_.isEmpty() && stored_.isEmpty(); }
    // False when the stored form could not be turned back into the value.
    bool isReadable() const { return readable_; }
    // The form to write: the stored one while unchanged, else the value
    // protected now; false when protecting fails (*form is then empty).
    bool storedForm(QString* form) const;

private:
    QString clear_;
    QString stored_;  // a protected form, never a clear value
    bool readable_ = true;
};

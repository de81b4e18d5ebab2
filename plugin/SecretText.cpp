/*
 * Pairs a secret's clear text with the protected form it was loaded from, so an unchanged value is
 * stored again verbatim.
 */
#include "SecretText.h"
#include "SecretStore.h"

SecretText& SecretText::operator=(const QString& clear) {
    if (clear != clear_) {
        clear_ = clear;
        stored_.clear();
        readable_ = true;
    }
    return *this;
}

SecretText SecretText::fromStored(const QString& stored) {
    SecretText s;
    bool ok = true;
    s.clear_ = SecretStore::reveal(stored, &ok);
    s.readable_ = ok;
    // Kept even when decryption failed, so storedForm() still returns it.
    if (SecretStore::isProtected(stored)) s.stored_ = stored;
    return s;
}

bool SecretText::storedForm(QString* form) const {
    if (!stored_.isEmpty()) {
        *form = stored_;
        return true;
    }
    // Not cached: each call seals non-empty text under a new nonce.
    bool ok = false;
    *form = SecretStore::protect(clear_, &ok);
    return ok;
}

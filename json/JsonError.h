#pragma once

// Outcome codes of a parse; jsonErrorText gives their fixed English texts.
enum JsonError {
    JsonErrorNone = 0,
    JsonWarningUnmatchedEndTag = 1,
    JsonWarningNoTagFound = 2,
    JsonErrorNoData = 3,
    JsonErrorUnmatchedEndTag = 4,
    JsonErrorUnexpectedEndTag = 5,
    JsonErrorUnmatchedClearTagEnd = 6,
    JsonErrorFileNotFound = 7,
    JsonErrorFirstTagNotFound = 8,
    JsonErrorUnknownCharacterEntity = 9,
    JsonErrorCharCodeAbove255 = 10,
    JsonErrorInvalidCharInTagName = 11,
    JsonErrorInvalidCharInEndTagName = 12,
    JsonErrorInvalidCharAtTagEnd = 13,
    JsonErrorInvalidCharAtPiEnd = 14,
    JsonErrorAttributeWithNoEqualSign = 15,
    JsonErrorQuoteExpected = 16,
    JsonErrorWideCharConversion = 17,
    JsonErrorMaxMemoryReached = 18,
    JsonErrorMemoryAllocation = 19,
    JsonErrorReadStream = 20,
    JsonErrorCannotOpenForWriting = 21,
    JsonErrorCannotWriteFile = 22,
    JsonErrorColonExpected = 23,
    JsonErrorInvalidCharInNumber = 24,
    JsonErrorTrueExpected = 25,
    JsonErrorFalseExpected = 26,
    JsonErrorNullExpected = 27,
    JsonWarningBase64Length = 28,
    JsonErrorBase64IllegalChar = 29,
    JsonWarningBase64Truncated = 30,
    JsonErrorBase64OutputTooSmall = 31
};

// The text of an error code; "Unknown error" for a code outside the table.
// The texts are static and zero-terminated.
const char16_t* jsonErrorText(int code);

// The unload hook of the library, registered by the plug-in. The library's
// process-wide texts are constants, so there is nothing on the heap to free;
// the hook is safe to call any number of times.
void jsonReleaseStaticObjects();

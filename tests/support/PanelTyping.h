#pragma once
// Test support for panels: shows text in a spin box's editor that the box
// has not taken yet, as when the user typed and neither left the field nor
// pressed return.
#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QString>
#include <gtest/gtest.h>

namespace quorvane_test {

inline void typeWithoutConfirming(QAbstractSpinBox* box, const QString& text) {
    auto* editor = box->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->blockSignals(true);
    editor->setText(text);
    editor->blockSignals(false);
}

}  // namespace quorvane_test

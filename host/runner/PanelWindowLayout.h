#pragma once

class QWidget;

// Shows the window `quorvane edit` puts a property panel in: the panel fills
// it, without margins, and the window opens at the panel's size hint (or at
// the form's own size, when that is bigger), so that every widget shows whole.
void showPanelWindow(QWidget* window, QWidget* panel);

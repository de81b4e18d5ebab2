#pragma once
class ActionItem;
class OneRow;

// What an action's pins are connected to during a run: the runner, or a test.
class PinIO {
public:
    virtual ~PinIO() = default;
    // The next row of an input pin, null when the pin is exhausted (or the run stops).
    virtual OneRow* nextRow(ActionItem* action, int pin) = 0;
};

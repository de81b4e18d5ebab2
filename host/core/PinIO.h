#pragma once
class ActionItem;
class OneRow;

// What an action's pins are connected to during a run: the runner, or a test.
class PinIO {
public:
    virtual ~PinIO() = default;
    // The next row of an input pin, null when the pin is exhausted (or the run stops).
    virtual OneRow* nextRow(ActionItem* action, int pin) = 0;
    // The columns of an input pin's table once the pin is exhausted, also
    // when the table had a header and no row; null when they are not known.
    virtual const OneRow* inputColumns(ActionItem* action, int pin) {
        (void)action;
        (void)pin;
        return nullptr;
    }
    // Puts every row the action has published so far on disk (fsync of the
    // files its output pins are written to), for an action about to make a
    // change on a server that only those rows record. False when they could
    // not be synced; the reason is logged by the one that runs the action.
    virtual bool syncOutputs(ActionItem* action) { (void)action; return true; }
};

#pragma once
#include "GlobalParameters.h"
#include "OneRow.h"
#include "ParallelGroup.h"
#include "SettingsReport.h"
#include "WideOStream.h"
#include "XMLNode.h"
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <vector>

class QWidget;
class UpdateClassWidget;
class PinIO;

// The host's base class of every action. The virtual operations are declared
// in the host's slot order.
class ActionItem {
public:
    typedef bool (*StepFunction)(ActionItem*);

    ActionItem(XMLNode node, GlobalParameters* context);

    virtual const char* getTypeName() = 0;
    virtual UpdateClassWidget* createInterface(QWidget* parent);
    virtual QPixmap* getIcon(double size);
    virtual void addPinIn();
    virtual void addPinOut();
    virtual void removePinIn();
    virtual void removePinOut();
    virtual QString getDescription();
    virtual void showHelp();
    virtual QStringList getFileTypes();
    virtual QStringList getTags();
    virtual QStringList getKeywords();
    virtual QStringList getAlternativeNames();
    // A new action of the same class with the current settings: what save
    // writes is read back and handed to newInstance. Null when that element
    // cannot be read back. The pin counts are copied as well.
    virtual ActionItem* clone();
    virtual void save(WideOStream& out, QString name);
    virtual bool prepareRun();
    virtual char close();
    virtual StepFunction setComputeStep();
    virtual void wakeAll();
    virtual double computeCompletion();
    virtual bool completionIn2Pass();
    virtual int canRunInParallel(QString text, bool* canRun);
    virtual bool fullTableRequiredToComputeMetas();
    virtual QString getHDFile();
    virtual QString getHDTime();
    virtual void clearHDFile();
    virtual ~ActionItem();
    virtual ActionItem* newInstance(XMLNode node, GlobalParameters* context) = 0;

    // Host fields.
    GlobalParameters* globalParameters = nullptr;
    StepFunction stepFunction = nullptr;
    // Set (never cleared by an action) from the run thread and from the
    // action's own connection threads, read by the runner: hence atomic.
    // `hasError = 1` and `if (hasError)` work as on a plain byte.
    std::atomic<char> hasError{0};
    std::atomic<char> hasWarning{0};
    int actionKind = 0;
    int actionSubKind = 0;
    int nInputPins = 1;
    int nOutputPins = 1;
    // The action's name in the graph: the host's own attribute `node` of the
    // action's element (never `id`, which is a setting of some actions).
    QString actionId;
    // The action's own group (never null); the host points a clone's at its
    // master's group.
    ParallelGroup* parallelGroup = nullptr;
    PinIO* pinIO = nullptr;                 // set by whoever runs the action
    // Filled while the constructor reads the settings; the host refuses to
    // run (or edit) the action when it holds a problem.
    SettingsReport settingsReport;

    // Pin access during a run.
    OneRow* getNextRowFromInPin(int pin);
    // After getNextRowFromInPin gave null: the pin's columns (see PinIO).
    const OneRow* getColumnsOfInPin(int pin);
    OneRow* getOutputRowForOutputPin(int pin);
    void setRowReadyForOutput(int pin);
    // The runner takes (and clears) the ready flag of a pin after each step.
    bool takeRowReady(int pin);
    // A clone takes the output columns of its master's output rows.
    void copyMetaFromMasterAction();
    bool isClone() const;

    // Writes the element head: "<" name, node='...' (when the action has a
    // name in the graph) and the format version.
    void saveAI(WideOStream& out, const QString& name, double version);
    QString expandString(const QString& text) const;
    QString expandFile(const QString& path) const;

protected:
    XMLNode settingsNode;

private:
    std::unique_ptr<ParallelGroup> ownGroup;
    std::vector<std::unique_ptr<OneRow>> outputRows;
    std::vector<char> outputReady;
};

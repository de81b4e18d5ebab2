#pragma once
#include "GlobalParameters.h"
#include "OneRow.h"
#include "WideOStream.h"
#include "XMLNode.h"
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class QWidget;
class UpdateClassWidget;
class ParallelGroup;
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
    char hasError = 0;
    char hasWarning = 0;
    int actionKind = 0;
    int actionSubKind = 0;
    int nInputPins = 1;
    int nOutputPins = 1;
    QString actionId;                       // the element's id attribute
    ParallelGroup* parallelGroup = nullptr; // set when run as master or clone
    PinIO* pinIO = nullptr;                 // set by whoever runs the action

    // Pin access during a run.
    OneRow* getNextRowFromInPin(int pin);
    OneRow* getOutputRowForOutputPin(int pin);
    void setRowReadyForOutput(int pin);
    // The runner takes (and clears) the ready flag of a pin after each step.
    bool takeRowReady(int pin);
    // A clone takes the output columns of its master's output rows.
    void copyMetaFromMasterAction();
    bool isClone() const;

    // Writes the element head: "<" name, the id and the format version.
    void saveAI(WideOStream& out, const QString& name, double version);
    QString expandString(const QString& text) const;
    QString expandFile(const QString& path) const;

protected:
    XMLNode settingsNode;

private:
    std::vector<std::unique_ptr<OneRow>> outputRows;
    std::vector<char> outputReady;
};

/*
 * Gives an action its default behaviour and the plumbing for rows, settings and copies. Most
 * virtual operations here answer with a neutral value, so a derived class overrides only what it
 * needs. Rows come in through pinIO; output rows live in a list that grows on demand, beside an
 * equally long list of ready flags that a step sets and the runner clears. Copying goes through
 * the written XML, so save and the constructor must agree on the settings.
 */
#include "ActionItem.h"
#include "ParallelGroup.h"
#include "PinIO.h"
#include "ToXMLStringTool.h"

ActionItem::ActionItem(XMLNode node, GlobalParameters* context)
    : globalParameters(context), settingsNode(node), ownGroup(std::make_unique<ParallelGroup>()) {
    // The raw pointer may later point at another action's group; ownGroup still frees only the
    // group made here.
    parallelGroup = ownGroup.get();
    if (const char16_t* name = node.getAttribute(u"node")) actionId = QString::fromUtf16(name);
}

ActionItem::~ActionItem() = default;

UpdateClassWidget* ActionItem::createInterface(QWidget*) { return nullptr; }
QPixmap* ActionItem::getIcon(double) { return nullptr; }
void ActionItem::addPinIn() { ++nInputPins; }
void ActionItem::addPinOut() { ++nOutputPins; }
void ActionItem::removePinIn() { if (nInputPins > 0) --nInputPins; }
void ActionItem::removePinOut() { if (nOutputPins > 0) --nOutputPins; }
QString ActionItem::getDescription() { return QString(); }
void ActionItem::showHelp() {}
QStringList ActionItem::getFileTypes() { return {}; }
QStringList ActionItem::getTags() { return {QStringLiteral("Default")}; }
QStringList ActionItem::getKeywords() { return {}; }
QStringList ActionItem::getAlternativeNames() { return {}; }
ActionItem* ActionItem::clone() {
    WideOStream out;
    // Both calls are virtual, so the element carries the derived class's name and whatever its own
    // save writes.
    save(out, QString::fromLatin1(getTypeName()));
    // A copy without one of the settings would run with its default.
    if (out.failed()) return nullptr;
    XMLNode element = XMLNode::parseString(out.str());
    if (element.isEmpty()) return nullptr;
    ActionItem* copy = newInstance(element, globalParameters);
    if (copy) {
        copy->actionId = actionId;
        // The element head holds no pin counts, so a parsed copy would not get them from it.
        copy->nInputPins = nInputPins;
        copy->nOutputPins = nOutputPins;
    }
    return copy;
}
void ActionItem::save(WideOStream& out, QString name) {
    // saveAI leaves the element open, so an override can add its attributes before writing the
    // closing part itself.
    saveAI(out, name, 2.08);
    out << "/>\n";
}
bool ActionItem::prepareRun() { return false; }
char ActionItem::close() { return 0; }
ActionItem::StepFunction ActionItem::setComputeStep() { return stepFunction; }
void ActionItem::wakeAll() {}
double ActionItem::computeCompletion() { return -1.0; }
bool ActionItem::completionIn2Pass() { return false; }
int ActionItem::canRunInParallel(QString, bool* canRun) {
    if (canRun) *canRun = false;
    return 0;
}
bool ActionItem::fullTableRequiredToComputeMetas() { return false; }
QString ActionItem::getHDFile() { return QString(); }
QString ActionItem::getHDTime() { return QString(); }
void ActionItem::clearHDFile() {}

OneRow* ActionItem::getNextRowFromInPin(int pin) {
    return pinIO ? pinIO->nextRow(this, pin) : nullptr;
}

const OneRow* ActionItem::getColumnsOfInPin(int pin) {
    return pinIO ? pinIO->inputColumns(this, pin) : nullptr;
}

OneRow* ActionItem::getOutputRowForOutputPin(int pin) {
    if (pin < 0) return nullptr;
    // Asking for pin 2 first creates rows 0, 1 and 2. Rows are held by pointer, so a row handed
    // out earlier stays valid when the list grows.
    while (outputRows.size() <= size_t(pin)) {
        outputRows.push_back(std::make_unique<OneRow>());
        outputReady.push_back(0);
    }
    return outputRows[size_t(pin)].get();
}

void ActionItem::setRowReadyForOutput(int pin) {
    // The getter makes sure the flag exists; a negative pin gives null and is ignored.
    if (getOutputRowForOutputPin(pin)) outputReady[size_t(pin)] = 1;
}

bool ActionItem::takeRowReady(int pin) {
    if (pin < 0 || size_t(pin) >= outputReady.size() || !outputReady[size_t(pin)]) return false;
    // Clearing on take means one ready mark yields one row: a second call returns false until the
    // step marks the pin again.
    outputReady[size_t(pin)] = 0;
    return true;
}

bool ActionItem::isClone() const { return parallelGroup && parallelGroup->master && parallelGroup->master != this; }

void ActionItem::copyMetaFromMasterAction() {
    if (!isClone()) return;
    ActionItem* m = parallelGroup->master;
    for (size_t p = 0; p < m->outputRows.size(); ++p) {
        const OneRow& src = *m->outputRows[p];
        OneRow* dst = getOutputRowForOutputPin(int(p));
        // The column count comes first, since names and types are then set by index.
        dst->setNumberOfColumns(src.getNumberOfColumns());
        for (int i = 0; i < src.getNumberOfColumns(); ++i) {
            dst->setColName(i, src.colName(i));
            dst->setMetaType(i, src.getMetaType(i));
        }
        dst->setSortInfos(src.sortInfos());
    }
}

void ActionItem::saveAI(WideOStream& out, const QString& name, double version) {
    out << "<" << name;
    if (!actionId.isEmpty()) out << " node='" << ToXMLStringTool::escape(actionId) << "'";
    out << " version='" << version << "'";
}

QString ActionItem::expandString(const QString& text) const {
    return globalParameters ? globalParameters->expandString(text) : text;
}

QString ActionItem::expandFile(const QString& path) const {
    return globalParameters ? globalParameters->expandFile(path) : path;
}

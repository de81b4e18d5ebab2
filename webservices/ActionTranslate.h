#pragma once
#include "RowStep.h"
#include "SecretText.h"
#include "SettingField.h"
#include "WebServiceAction.h"
#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <vector>

// "GTranslate": the text of one column translated by the Google Translate
// API (version 2), one request per row. Output: the input columns, then
// P + "Translated", P + "SourceLanguage" (the detected language, or the
// `source` setting) and P + "Status".
class ActionTranslate : public WebServiceAction {
public:
    ActionTranslate(XMLNode node, GlobalParameters* context);

    const char* getTypeName() override { return "GTranslate"; }
    QString getDescription() override;
    QPixmap* getIcon(double size) override;
    void showHelp() override;
    QStringList getTags() override;
    QStringList getKeywords() override;
    void save(WideOStream& out, QString name) override;
    bool prepareRun() override;
    char close() override;
    StepFunction setComputeStep() override;
    ActionItem* newInstance(XMLNode node, GlobalParameters* context) override;
    UpdateClassWidget* createInterface(QWidget* parent) override;

    SecretText key;  // expanded before use
    QString text;
    QString source;  // a language code, or "AUTO"
    QString destination;
    QString prefix;

    // One request for `query` (the encoded text) into the three result cells.
    int translateText(const QByteArray& query, char** cells);

private:
    friend class RowStep<ActionTranslate>;
    static const std::vector<SettingField<ActionTranslate>>& settingFields();
    const StepRules& stepRules() const;
    const RetryScheme& retryScheme() const { return scheme; }
    bool setUpColumns(const OneRow* in);
    bool setUpFirstRow(const OneRow* in);
    void takeOverFromMaster(const ActionTranslate& master);
    bool isEmptyInput(const OneRow* in);
    QString rowKey(const OneRow*) const { return QString::fromUtf8(query); }
    Attempt request(const OneRow*) { return Attempt(translateText(query, cells)); }
    bool publishRow(const OneRow* in, RowKind kind);
    void setFailureCells(char* status);
    void makeSourceCell();

    RetryScheme scheme;
    int textIndex = -1;
    QHostAddress serviceAddress;
    QByteArray requestPrefix;
    QByteArray requestSuffix;
    bool autoSource = true;
    QByteArray sourceCell;  // the `source` code as a text cell
    QByteArray query;
    QByteArray requestBytes;
    char* cells[3] = {};
};

// The languages the panel offers: "Name (code)", the code inside the last parentheses.
QStringList translateLanguageList();

#pragma once
#include "SecretText.h"
#include "SettingField.h"
#include "WebServiceAction.h"
#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <cstdint>
class ParallelGroup;
#include <vector>

// "Rosette": the text of one column analysed by the Rosette REST API for
// one job (0 sentiment, 1 parts of speech, 2 entities, 3 categories), one
// POST per input row. Its output rows do not repeat the input: each holds
// the row's ID cell, a status cell, a language cell and the job's result
// cells, one output row per result element (and, for entities, one more per
// further occurrence of the mention in the text).
// The step runs as stages: the set-up and first row, the next input row, the
// job's result rows (one per call), and the rows after a row whose attempts
// ran out (passed with that row's cells).
class ActionRosette : public WebServiceAction {
public:
    ActionRosette(XMLNode node, GlobalParameters* context);

    const char* getTypeName() override { return "Rosette"; }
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

    enum Job { Sentiment = 0, PartsOfSpeech = 1, Entities = 2, Categories = 3 };

    QString id;
    QString text;
    SecretText key;  // sent as it is, not expanded
    int job = Sentiment;
    QString source;  // a language code, or "AUTO"
    QString prefix;

    // One request for the row text: 0 done (the result rows are prepared),
    // 1 transient, 2 permanent; the cells are set on every path.
    int queryService();
    // Whether a parsed reply holds what the job reads (its list, or the
    // members its rows come from).
    bool holdsResults(const JsonNode& reply) const;

    // The row text escaped for a JSON string (control characters as blanks,
    // quotes, line feeds and carriage returns escaped). Backslashes are
    // turned into blanks in the row text itself before.
    static QString escapeForJson(const QString& text);

private:
    enum Stage { FirstRowStage, NextRowStage, ResultStage, FailedRowStage };
    enum class RowEnd { Published, ResultsReady, Stop };

    static bool computeStep(ActionItem* self);
    bool runStage();
    bool setUp(const OneRow* in);
    // The set-up of a master (releasing `group` on every way out), or of a
    // clone whose master had none.
    bool setUpAlone(const OneRow* in, ParallelGroup* group);
    // The output pin's columns, from the input's id column and the job.
    void setUpOutputColumns(const OneRow* in);
    RowEnd processRow(const OneRow* in);
    // The next result row of the reply; false when none is left.
    bool nextResultRow();
    bool nextMentionRow(int mentionColumn);
    void setRowCells(char* status);  // status, every other cell missing, Position -1
    void setErrorCells();  // "HTTP ERROR"
    void emitRow();
    int columnCount() const;
    int positionColumn() const;  // -1 for the categories
    // The first text of `node` as a cell in place, its text into *copy.
    static char* textCell(const JsonNode& node, QString* copy = nullptr);

    static const std::vector<SettingField<ActionRosette>>& readFields();
    static const std::vector<SettingField<ActionRosette>>& saveFields();

    RetryScheme scheme;
    Stage stage = FirstRowStage;
    bool setUpDone = false;  // read by clones once the master has released them
    int idIndex = -1;
    int textIndex = -1;
    QHostAddress serviceAddress;
    QByteArray requestHead;
    QByteArray bodyPrefix;
    QByteArray requestBytes;
    QString rowText;
    char* cells[11] = {};
    // A cell of three characters: the count byte 0x84, then three UTF-16LE units.
    char languageCell[7] = {};
    // Result stages.
    JsonNode resultNode;
    int elementIndex = -1;
    int32_t position = -1;
    QString mention;
    int lastTokenPosition = -1;
};

// The languages the panel offers besides "AUTO": "Name (code)", the code inside the last parentheses.
QStringList rosetteLanguageList();

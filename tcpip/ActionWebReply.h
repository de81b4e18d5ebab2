#pragma once
#include "ActionItem.h"
#include "SettingField.h"
#include <QString>
#include <cstdint>
#include <vector>

// "WebReply": answers the requests that "NaiveIPServer" handed out: for each
// input row it writes a text on the row's socket, as a whole HTTP/1.1 reply
// or as raw bytes, and outputs the row with a status cell ("OK",
// "CONNECTION ERROR", or "SKIPPED" for a row the test leaves out). It writes
// only on sockets that a server of this process handed out and has not
// closed, whole within writeTimeoutMs; it never opens or closes a socket.
class ActionWebReply : public ActionItem {
public:
    ActionWebReply(XMLNode node, GlobalParameters* context);

    const char* getTypeName() override { return "WebReply"; }
    UpdateClassWidget* createInterface(QWidget* parent) override;
    QPixmap* getIcon(double size) override;
    QString getDescription() override;
    void showHelp() override;
    QStringList getTags() override;
    QStringList getKeywords() override;
    void save(WideOStream& out, QString name) override;
    bool prepareRun() override;
    char close() override;
    StepFunction setComputeStep() override;
    ActionItem* newInstance(XMLNode node, GlobalParameters* context) override;

    static constexpr int writeTimeoutMs = 30000;
    static constexpr int64_t bufferStep = 512000;

    // UTF-16 to UTF-8: a surrogate pair is one character, any other unit
    // (a lone surrogate too) one character of its own value.
    static int64_t utf8Length(const char16_t* text, int64_t n);
    static char* encodeUtf8(const char16_t* text, int64_t n, char* out);
    // One byte per unit; a unit above 0xFF becomes '_'.
    static char* writeLatin1(char* out, const char16_t* text, int64_t n);

    // Settings.
    int protocol = 1;  // 1: HTTP reply, anything else: raw bytes
    int textEncoding = 0;  // 0: UTF-8, anything else: Latin-1
    QString socket = QStringLiteral("Socket");
    QString data = QStringLiteral("Data");
    QString mimeType = QStringLiteral("application/json");
    QString status = QStringLiteral("SEND_STATUS");
    bool writeAllRows = true;
    QString testCol;
    QString testValue;

private:
    static const std::vector<SettingField<ActionWebReply>>& settingFields();
    static bool computeStep(ActionItem* self);
    bool step();
    void emitRow(const OneRow* in, char* statusCell);
    bool isFilteredOut(const OneRow* in);
    bool setUpSend(const OneRow* in);
    void failRun(const QString& text);
    // The data cell's units, copied into `units`.
    void readText(const OneRow* in);
    int64_t buildReply(const char16_t* text, int64_t n);
    void reserve(int64_t bytes);

    bool firstRow = true;
    bool columnsReady = false;
    int testIndex = -1;
    int socketIndex = -1;
    int dataIndex = -1;
    int64_t headLength = 0;
    std::vector<char> reply;  // kept from row to row and run to run
    std::vector<char16_t> units;
};

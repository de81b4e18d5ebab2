#pragma once
#include "ActionItem.h"
#include "ConnectionList.h"
#include "ConnectionOwner.h"
#include "RequestRing.h"
#include "SecretText.h"
#include "SettingField.h"
#include "TcpListenerOwner.h"
#include "TcpListenerThread.h"
#include <QString>
#include <atomic>
#include <cstdint>
#include <vector>

// "NaiveIPServer": listens on a TCP port and turns what its clients send into
// rows, one per text line or one per HTTP request. Each connection has its
// own reader thread writing records into one request ring; the step points
// its row cells into the ring without copying. The `Socket` column names the
// connection, so that "WebReply" further down can answer on it; the socket
// stays open until the step call after the one that handed out its last row.
// An optional supervisor on a second port shows a status page and stops the
// server, only ever with a non-empty password.
class ActionWebServer : public ActionItem, public ConnectionOwner, public TcpListenerOwner {
public:
    ActionWebServer(XMLNode node, GlobalParameters* context);
    ~ActionWebServer() override;

    const char* getTypeName() override { return "NaiveIPServer"; }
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
    void wakeAll() override;
    ActionItem* newInstance(XMLNode node, GlobalParameters* context) override;

    // Settings.
    QString port = QStringLiteral("5510");
    bool debug = false;
    int protocolValue = 0;
    bool hasSupervisor = true;
    int supervisorPort = 6700;
    int bufferSize = 1;
    SecretText superVisorPassword;
    QString name = QStringLiteral("Quorvane");

    // The port the listener bound (useful when `port` is 0); 0 before the run.
    int listeningPort() const { return listener.boundPort(); }
    int listeningSupervisorPort() const { return listener.boundSupervisorPort(); }

    // ConnectionOwner
    RequestRing& requestRing() override { return ring; }
    int protocol() const override { return protocolValue; }
    int64_t readBufferBytes() const override { return bufferBytesFor(bufferSize); }
    void connectionMessage(int level, const QString& text) override;
    void connectionStarted() override { ++listener.aliveConnections; }
    void connectionEnded() override { --listener.aliveConnections; }
    void recordPublished() override { ++listener.linesReceived; }

    // TcpListenerOwner
    void onAccept(int socket) override;
    void onStopGently() override;
    void onStopAbruptly() override;
    void onAcceptLoopFailed(const QString& text) override;
    void onListenerMessage(int level, const QString& text) override;

private:
    static const std::vector<SettingField<ActionWebServer>>& settingFields();
    static bool computeStep(ActionItem* self);
    bool step();
    bool passThrough();
    bool firstCall();
    void setUpColumns();
    void setCells(const char* record);
    void failRun(const QString& text);
    bool isRunning() const;

    RequestRing ring;
    ConnectionList connections{this};
    TcpListenerThread listener{this};
    bool firstCallPending = true;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> abortRequested{false};
    int32_t lastSocket = -1;
    int32_t socketCell = 0;
};

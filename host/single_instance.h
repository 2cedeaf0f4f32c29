#pragma once
// One running app per data folder, as the system activates a running app on the original
// platform: the first launch holds a lock named after its data folder and listens on a local
// socket beside it; a later launch for the same folder asks that one to bring its window to the
// front and ends. A launch for another folder (another user, or XDG_DATA_HOME set) runs on its own.
#include <chrono>
#include <functional>
#include <memory>

#include <QObject>
#include <QString>

class QLocalServer;

namespace tv {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `dataFolder` is the folder this run keeps its data in; the lock and the socket go into
    // the user's runtime folder (XDG_RUNTIME_DIR) when there is one, else into that folder.
    explicit SingleInstance(const QString &dataFolder);
    ~SingleInstance() override;

    enum class Claim {
        first,      // this process holds the folder: it runs
        handedOver, // the running one was asked to come forward and said so
        unanswered, // another process holds the folder but did not answer in time
    };
    Claim claim(std::chrono::milliseconds answerWait = std::chrono::seconds(5));

    // In the process that holds the folder: runs `activate` whenever a later launch asks.
    void listen(std::function<void()> activate);
    // No more asks are taken (the window is closing).
    void stopListening();

    QString dataFolder() const { return m_dataFolder; }
    QString lockPath() const { return m_lockPath; }
    QString socketPath() const { return m_socketPath; }
    // The process holding the folder, as its lock file says; 0 when unknown.
    qint64 holder() const;

private:
    bool askHolder(std::chrono::milliseconds wait) const;
    // Takes the lock file's lock; false when another process holds it (m_lockError 0) or the
    // file cannot be opened or locked (m_lockError set).
    bool tryLock();

    QString m_dataFolder;
    QString m_lockPath;
    QString m_socketPath;
    int m_lockFd = -1;
    int m_lockError = 0;
    QLocalServer *m_server = nullptr;
    bool m_ownSocketFile = false; // the socket was bound here, so its file is removed here too
    std::function<void()> m_activate;
};

// The data folder the App keeps its files in: <XDG_DATA_HOME>/tarnvale.
QString appDataFolder();

} // namespace tv

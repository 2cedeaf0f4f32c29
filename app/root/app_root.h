#pragma once
// The root view's state: the three state holders above every screen (local store, connection
// holder, account holder, made in that order and kept for the app's lifetime), the theme and
// locale they choose, the currency labels, and the hooks the session code calls (the
// session-expired prompt, the error banner of screen-level calls).
#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQuickItem;
class QQuickWindow;
class QQmlEngine;

namespace tv {

class ApiProvider;
class ApiService;
class LocalStore;
class QevChannel;
class QevProvider;
class SessionPromptScheduler;

class AppRoot : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("main makes the root view")
    Q_PROPERTY(QObject *localStore READ localStoreObject CONSTANT)
    Q_PROPERTY(QObject *qevProvider READ qevProviderObject CONSTANT)
    Q_PROPERTY(QObject *apiProvider READ apiProviderObject CONSTANT)
    Q_PROPERTY(QString generatedTitle READ generatedTitle NOTIFY appRebuilt)

public:
    // What the holders are made with; empty members take the real ones.
    struct Options {
        std::function<LocalStore *()> makeLocalStore;
    };

    AppRoot(ApiService &service, QevChannel &channel, QObject *parent = nullptr);
    AppRoot(ApiService &service, QevChannel &channel, Options options, QObject *parent = nullptr);
    ~AppRoot() override;

    ApiService &apiService() const { return m_service; }
    LocalStore *localStore() const { return m_localStore; }
    QevProvider *qevProvider() const { return m_qevProvider; }
    ApiProvider *apiProvider() const { return m_apiProvider; }
    QObject *localStoreObject() const;
    QObject *qevProviderObject() const;
    QObject *apiProviderObject() const;
    SessionPromptScheduler &sessionPrompt() const { return *m_prompt; }

    // The localized app name, "Tarnvale" without texts.
    QString generatedTitle() const;

    // Builds the root view (AppRootView.qml) into the window, filling it. Null when it cannot be
    // built (logged).
    QQuickItem *show(QQmlEngine *engine, QQuickWindow *window);
    QQuickItem *view() const { return m_view; }

    // The process-wide prompt hook calls this.
    void scheduleSessionExpiredPrompt();

signals:
    // The app was rebuilt after a change of the local store (theme, locale, labels applied).
    void appRebuilt();

private:
    void buildProviders(Options options);
    void buildApp();

    ApiService &m_service;
    QevChannel &m_channel;
    LocalStore *m_localStore = nullptr;
    QevProvider *m_qevProvider = nullptr;
    ApiProvider *m_apiProvider = nullptr;
    std::unique_ptr<SessionPromptScheduler> m_prompt;
    QPointer<QQuickItem> m_view;
};

} // namespace tv

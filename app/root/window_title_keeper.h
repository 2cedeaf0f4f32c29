#pragma once
// Keeps the host window's title on the app's name in the current language: on first insertion
// and on every change of language it sends the name over the branding channel, once per change
// of the name. Shows its children unchanged.
#include <optional>

#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tv {

class Messenger;

class WindowTitleKeeper : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
public:
    static inline const QString channelName = QStringLiteral("brenmoor/branding");

    explicit WindowTitleKeeper(QQuickItem *parent = nullptr);

    // Reads the app name; when it differs from the last title, sends it at the end of this
    // turn of the event loop unless a later change replaced it by then.
    Q_INVOKABLE void refreshTitle();
    const std::optional<QString> &lastTitle() const { return m_lastTitle; }

    // Tests: the messenger the channel uses (default: the process-wide one).
    static void setMessengerForTests(Messenger *messenger);

protected:
    void componentComplete() override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void send(const QString &title);
    void fitChildren();

    std::optional<QString> m_lastTitle;
};

} // namespace tv

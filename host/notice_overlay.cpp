/*
 * Puts a notice over the window's content, built from QML text held in this file. The first notice
 * compiles that text into a component, which later ones reuse; each notice is then a fresh item
 * that gets its texts and theme before its creation is completed. At most one is up: a new one
 * deletes the old, and OK deletes the item through its dismissed signal. If no item can be made,
 * the title and message go to the system log with the QML error.
 */
#include "notice_overlay.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "foundation/system_log.h"
#include "shell/kit/app_theme.h"

namespace tv {

namespace {

// Above anything the App shows (its pop-ups and banners included, see kZ); taps outside the card
// are taken so the App waits behind it.
// In the App's look: dark when the App is (by its own setting or the desktop's).
const char kNoticeQml[] = R"(
import QtQuick

Rectangle {
    id: notice
    objectName: "hostNotice"
    property string title
    property string message
    property bool dark: false
    signal dismissed()
    anchors.fill: parent
    color: "#99000000"
    TapHandler {}
    Rectangle {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 460)
        height: Math.min(content.implicitHeight + ok.height + 54, parent.height - 32)
        radius: 12
        color: notice.dark ? "#0a263a" : "#ffffff"
        border.color: notice.dark ? "#334bdcec" : "#d0d4dc"
        Flickable {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: ok.top
            anchors.margins: 20
            anchors.bottomMargin: 14
            contentHeight: content.implicitHeight
            clip: true
            Column {
                id: content
                width: parent.width
                spacing: 14
                Text {
                    objectName: "hostNoticeTitle"
                    width: parent.width
                    text: notice.title
                    color: notice.dark ? "#eef4f8" : "#15181e"
                    font.pixelSize: 17
                    font.bold: true
                    wrapMode: Text.Wrap
                }
                TextEdit {
                    objectName: "hostNoticeMessage"
                    width: parent.width
                    text: notice.message
                    color: notice.dark ? "#c3cfd9" : "#2b303a"
                    font.pixelSize: 13
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                }
            }
        }
        Rectangle {
            id: ok
            objectName: "hostNoticeOk"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 20
            width: 96
            height: 34
            radius: 8
            color: okTap.pressed ? "#2458c4" : "#2f6fed"
            Text {
                anchors.centerIn: parent
                text: "OK"
                color: "#ffffff"
                font.pixelSize: 14
                font.bold: true
            }
            TapHandler {
                id: okTap
                onTapped: notice.dismissed()
            }
        }
    }
}
)";

} // namespace

// Both pointers are kept but not owned, so window and engine must be alive whenever show is
// called; nothing is compiled yet.
NoticeOverlay::NoticeOverlay(QQuickWindow *window, QQmlEngine *engine) : m_window(window), m_engine(engine) {}

NoticeOverlay::~NoticeOverlay() { delete m_component; }

void NoticeOverlay::show(const QString &title, const QString &message)
{
    // Deleted at once rather than later, so two notices never overlap. The QPointer is already
    // null if OK has removed the last one.
    if (m_current)
        delete m_current.data();
    if (!m_component) {
        m_component = new QQmlComponent(m_engine);
        // The URL names this text in QML errors; as it ends in .qml, the message guard counts a
        // warning located there.
        m_component->setData(QByteArray(kNoticeQml), QUrl(QStringLiteral("qrc:/tarnvale/host/HostNotice.qml")));
    }
    // beginCreate leaves the item unfinished, so the properties set below are in place before
    // completeCreate ends the creation.
    QObject *object = m_component->isReady() ? m_component->beginCreate(m_engine->rootContext()) : nullptr;
    auto *item = qobject_cast<QQuickItem *>(object);
    // Null when compiling or creating failed, or when the root is no QQuickItem; deleting a null
    // object does nothing.
    if (!item) {
        delete object;
        SystemLog::notice(QStringLiteral("MainWindow"),
                          QStringLiteral("[MainWindow] ") + title + QStringLiteral(": ") + message + QStringLiteral(" (")
                              + m_component->errorString().trimmed() + QStringLiteral(")"));
        return;
    }
    item->setProperty("title", title);
    item->setProperty("message", message);
    AppTheme &theme = AppTheme::instance();
    item->setProperty("dark", theme.isDark());
    // The item is the connection's context, so the link to the theme ends with the item and the
    // lambda never runs on a deleted one.
    QObject::connect(&theme, &AppTheme::themeModeChanged, item, [item, &theme] { item->setProperty("dark", theme.isDark()); });
    // Parented before completeCreate so that anchors.fill has a parent to fill.
    item->setParentItem(m_window->contentItem());
    item->setZ(kZ);
    m_component->completeCreate();
    // The signal is emitted from the item's own tap handler, so deletion waits for the event loop.
    // The string form is needed because dismissed is declared only in QML.
    QObject::connect(item, SIGNAL(dismissed()), item, SLOT(deleteLater()));
    m_current = item;
}

} // namespace tv

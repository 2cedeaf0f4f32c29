import QtQuick
import Tarnvale

// Wraps a screen's scrollable content with the pull-down refresh header. `refresh` is the
// screen's reload: a function that may return a promise-like object (anything with then()).
PullToRefreshState {
    id: root
    default property alias contentData: contentHolder.data
    property var refresh: null
    property string logoAsset: "assets/logo.png"
    readonly property var sm: ScreenScale.metrics

    content: contentHolder
    clip: true

    onRefreshRequested: {
        var result
        try {
            const refreshFn = root.refresh
            result = typeof refreshFn === "function" ? refreshFn() : undefined
        } catch (e) {
            completeRefresh(false, String(e))
            return
        }
        if (result && typeof result.then === "function") {
            result.then(function () { root.completeRefresh(true, "") },
                        function (e) { root.completeRefresh(false, String(e)) })
        } else {
            completeRefresh(true, "")
        }
    }

    Item {
        id: contentHolder
        objectName: "pull-to-refresh-content"
        y: root.pullDistance
        width: root.width
        height: root.height
    }
    Rectangle {
        id: header
        objectName: "pull-to-refresh-header"
        width: root.width
        height: root.pullDistance
        clip: true
        gradient: Gradient {
            GradientStop { position: 0; color: root.gradientTop }
            GradientStop { position: 1; color: root.gradientBottom }
        }
        Column {
            visible: root.headerHasContent
            anchors.centerIn: parent
            spacing: 8
            Item {
                id: logo
                visible: root.showLogo
                anchors.horizontalCenter: parent.horizontalCenter
                width: root.sm.size(44)
                height: width
                opacity: Math.max(0, Math.min(1, root.logoOpacity))
                scale: root.logoScale
                rotation: root.logoRotation * 180 / Math.PI
                SoftShadow {
                    anchors.fill: parent
                    radius: width / 2
                    color: AppTheme.alpha(root.headerColor, 0.5 * root.progress)
                    blur: 12 * root.progress + 20
                    spread: 6 * root.progress + 2
                }
                SoftShadow {
                    visible: root.progress > 0.5 || root.isRefreshing
                    anchors.fill: parent
                    radius: width / 2
                    color: AppTheme.alpha(AppTheme.secondary, 0.35 * root.progress)
                    blur: 28
                    spread: 2
                    offsetX: -6
                    offsetY: 3
                }
                SoftShadow {
                    visible: root.progress > 0.7 || root.isRefreshing
                    anchors.fill: parent
                    radius: width / 2
                    color: AppTheme.alpha(AppTheme.tertiary, 0.3 * root.progress)
                    blur: 24
                    spread: 2
                    offsetX: 6
                    offsetY: -3
                }
                Rectangle {
                    anchors.fill: parent
                    radius: width / 2
                    clip: true
                    gradient: Gradient {
                        GradientStop { position: 0; color: AppTheme.primary }
                        GradientStop { position: 1; color: AppTheme.secondary }
                    }
                    Image {
                        id: logoImage
                        anchors.fill: parent
                        source: Kit.moduleResourceExists(root.logoAsset) ? "qrc:/qt/qml/Tarnvale/" + root.logoAsset : ""
                        sourceSize.width: 512
                        sourceSize.height: 512
                        fillMode: Image.PreserveAspectFit
                        asynchronous: true
                        visible: status === Image.Ready
                    }
                    // Without the bundled logo: the app's shield on the brand gradient.
                    IconGlyph {
                        anchors.centerIn: parent
                        visible: logoImage.status !== Image.Ready
                        codePoint: Icons.shield
                        size: parent.width * 0.6
                        color: AppTheme.onPrimary
                    }
                }
            }
            Text {
                objectName: "pull-to-refresh-text"
                visible: root.showText
                anchors.horizontalCenter: parent.horizontalCenter
                text: root.headerText
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: root.textColor
                opacity: root.textOpacity
            }
        }
    }
}

#pragma once
// Window metrics and the scaled lengths, font sizes, icon sizes and insets of every screen.
// The metrics are process-wide: each screen's build refreshes them first, the last call wins.
#include <QObject>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QQuickWindow;

namespace tv {

enum class DeviceType { mobile, tablet, desktop };
enum class ScreenSize { compact, small, medium, large, xlarge, xxlarge };

QString toString(DeviceType type); // "DeviceType.desktop"
QString toString(ScreenSize size); // "ScreenSize.xlarge"

// Padding on four sides, in logical pixels.
struct ScaledInsets {
    Q_GADGET
    QML_VALUE_TYPE(scaledInsets)
    Q_PROPERTY(qreal left MEMBER left)
    Q_PROPERTY(qreal top MEMBER top)
    Q_PROPERTY(qreal right MEMBER right)
    Q_PROPERTY(qreal bottom MEMBER bottom)
public:
    qreal left = 0;
    qreal top = 0;
    qreal right = 0;
    qreal bottom = 0;
    friend bool operator==(const ScaledInsets &, const ScaledInsets &) = default;
};

// One snapshot of the metrics with the pure sizing operations over it. QML reads it as
// ScreenScale.metrics, so bindings that call its operations follow every update.
class ScreenMetrics {
    Q_GADGET
    QML_VALUE_TYPE(screenMetrics)
    Q_PROPERTY(qreal screenWidth MEMBER m_width)
    Q_PROPERTY(qreal screenHeight MEMBER m_height)
    Q_PROPERTY(qreal textScaleFactor MEMBER m_textScale)
    Q_PROPERTY(bool isLandscape READ isLandscape)
    Q_PROPERTY(bool isMobile READ isMobile)
    Q_PROPERTY(bool isTablet READ isTablet)
    Q_PROPERTY(bool isDesktop READ isDesktop)
    Q_PROPERTY(QString deviceType READ deviceTypeText)
    Q_PROPERTY(QString screenSize READ screenSizeText)
    Q_PROPERTY(qreal baseUnit MEMBER m_baseUnit)
    Q_PROPERTY(qreal scale MEMBER m_scale)
public:
    ScreenMetrics();
    // Classifies the window and derives the scale from its logical size and text scale.
    static ScreenMetrics compute(qreal width, qreal height, qreal textScaleFactor = 1.0);

    qreal screenWidth() const { return m_width; }
    qreal screenHeight() const { return m_height; }
    qreal textScaleFactor() const { return m_textScale; }
    bool isLandscape() const { return m_width > m_height; }
    DeviceType deviceType() const { return m_deviceType; }
    ScreenSize screenSize() const { return m_screenSize; }
    bool isMobile() const { return m_deviceType == DeviceType::mobile; }
    bool isTablet() const { return m_deviceType == DeviceType::tablet; }
    bool isDesktop() const { return m_deviceType == DeviceType::desktop; }
    QString deviceTypeText() const { return toString(m_deviceType); }
    QString screenSizeText() const { return toString(m_screenSize); }
    qreal baseUnit() const { return m_baseUnit; }
    qreal scale() const { return m_scale; }

    Q_INVOKABLE qreal size(qreal x) const;
    Q_INVOKABLE qreal fontSize(qreal x) const;
    Q_INVOKABLE qreal smallFontSize() const { return fontSize(12); }
    Q_INVOKABLE qreal bodyFontSize() const { return fontSize(14); }
    Q_INVOKABLE qreal textScaledFontSize(qreal x, qreal maximum) const;
    Q_INVOKABLE qreal iconSize(qreal x) const;
    Q_INVOKABLE tv::ScaledInsets allInsets(qreal x) const;
    Q_INVOKABLE tv::ScaledInsets symmetricInsets(qreal horizontal = 0, qreal vertical = 0) const;
    Q_INVOKABLE tv::ScaledInsets onlyInsets(qreal left = 0, qreal top = 0, qreal right = 0, qreal bottom = 0) const;
    Q_INVOKABLE qreal spacing() const;
    Q_INVOKABLE qreal spacing(qreal value) const { return size(value); }

    friend bool operator==(const ScreenMetrics &, const ScreenMetrics &) = default;

private:
    bool mobileLandscape() const { return isMobile() && isLandscape(); }

    qreal m_width = 0;
    qreal m_height = 0;
    qreal m_textScale = 1;
    DeviceType m_deviceType = DeviceType::desktop;
    ScreenSize m_screenSize = ScreenSize::xxlarge;
    qreal m_baseUnit = 0;
    qreal m_scale = 1;
};

// Tells listeners (the QML face) that an update changed the metrics.
class ScreenScaleNotifier : public QObject {
    Q_OBJECT
signals:
    void changed();
};

// The process-wide metrics with class-wide operations, as the screens call them.
class ScreenScale {
public:
    // Refills every metric from a window size and the system text scale factor.
    static void update(qreal width, qreal height, qreal textScaleFactor = 1.0);
    // Reads the size of the item's window (and the text scale set for the app); keeps following
    // that window's size from then on. False when the item has no window yet.
    static bool update(const QQuickItem *context);
    static bool update(QQuickWindow *window);

    // The system text scale that update(context) uses (1 unless the app sets it).
    static void setSystemTextScale(qreal factor);
    static qreal systemTextScale();

    // Before the first update the metrics are those of a 1440 x 900 window.
    static bool hasMetrics();
    static const ScreenMetrics &metrics();

    static qreal screenWidth() { return metrics().screenWidth(); }
    static qreal screenHeight() { return metrics().screenHeight(); }
    static bool isLandscape() { return metrics().isLandscape(); }
    static DeviceType deviceType() { return metrics().deviceType(); }
    static ScreenSize screenSize() { return metrics().screenSize(); }
    static bool isMobile() { return metrics().isMobile(); }
    static bool isTablet() { return metrics().isTablet(); }
    static bool isDesktop() { return metrics().isDesktop(); }
    static qreal baseUnit() { return metrics().baseUnit(); }
    static qreal scale() { return metrics().scale(); }

    static qreal size(qreal x) { return metrics().size(x); }
    static qreal fontSize(qreal x) { return metrics().fontSize(x); }
    static qreal smallFontSize() { return metrics().smallFontSize(); }
    static qreal bodyFontSize() { return metrics().bodyFontSize(); }
    static qreal textScaledFontSize(qreal x, qreal maximum) { return metrics().textScaledFontSize(x, maximum); }
    static qreal iconSize(qreal x) { return metrics().iconSize(x); }
    static ScaledInsets allInsets(qreal x) { return metrics().allInsets(x); }
    static ScaledInsets symmetricInsets(qreal horizontal = 0, qreal vertical = 0)
    {
        return metrics().symmetricInsets(horizontal, vertical);
    }
    static ScaledInsets onlyInsets(qreal left = 0, qreal top = 0, qreal right = 0, qreal bottom = 0)
    {
        return metrics().onlyInsets(left, top, right, bottom);
    }
    static qreal spacing() { return metrics().spacing(); }
    static qreal spacing(qreal value) { return metrics().spacing(value); }

    // Emits changed() whenever an update changes the metrics.
    static ScreenScaleNotifier *notifier();
    // Back to the state before any update (tests).
    static void resetForTests();
};

// The QML face: `ScreenScale.metrics.size(24)`, `ScreenScale.update(item)`.
class ScreenScaleQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ScreenScale)
    QML_SINGLETON
    Q_PROPERTY(tv::ScreenMetrics metrics READ metrics NOTIFY metricsChanged)
    Q_PROPERTY(qreal textScaleFactor READ textScaleFactor WRITE setTextScaleFactor NOTIFY metricsChanged)
public:
    explicit ScreenScaleQml(QObject *parent = nullptr);
    ScreenMetrics metrics() const { return ScreenScale::metrics(); }
    qreal textScaleFactor() const { return ScreenScale::systemTextScale(); }
    void setTextScaleFactor(qreal factor);

    Q_INVOKABLE bool update(QQuickItem *context);
    Q_INVOKABLE void updateFromSize(qreal width, qreal height, qreal textScaleFactor = 1.0);

signals:
    void metricsChanged();
};

} // namespace tv

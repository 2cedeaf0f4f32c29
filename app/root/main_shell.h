#pragma once
// The tab frame around the three tab screens: which tab the router's location is on, whether
// the window is wide enough for the side rail, and choosing a tab.
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tv {

class MainShellModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY currentIndexChanged)
    Q_PROPERTY(qreal windowWidth READ windowWidth WRITE setWindowWidth NOTIFY layoutChanged)
    Q_PROPERTY(bool wide READ wide NOTIFY layoutChanged)
    Q_PROPERTY(QVariantList tabs READ tabs CONSTANT)
    Q_PROPERTY(qreal railWidth READ railWidth CONSTANT)

public:
    static constexpr qreal kWideFrom = 820; // logical pixels of window width
    static constexpr qreal kRailWidth = 100;

    explicit MainShellModel(QObject *parent = nullptr);

    // 1 for "/shop...", 2 for "/profile...", otherwise 0.
    static int indexForPath(const QString &path);
    static QString pathForIndex(int index);
    static bool isWide(qreal windowWidth) { return windowWidth >= kWideFrom; }

    int currentIndex() const;
    qreal windowWidth() const { return m_windowWidth; }
    void setWindowWidth(qreal width);
    bool wide() const { return isWide(m_windowWidth); }
    qreal railWidth() const { return kRailWidth; }
    // Per tab: path, icon (code point), labelKey (text member).
    QVariantList tabs() const;

    // Another tab: tap feedback, then the router goes to its path. The current tab: nothing.
    Q_INVOKABLE void select(int index);

signals:
    void currentIndexChanged();
    void layoutChanged();

private:
    qreal m_windowWidth = 0;
};

} // namespace tv

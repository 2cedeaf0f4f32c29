#pragma once
// The app-wide scroll behaviour: scrollables clamp at their edges, with no bounce and no
// overscroll effect. The kit's scroll views bind to it; apply() sets it on any Flickable.
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tv {

class AppScrollBehavior : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // Flickable.StopAtBounds for both: no drag past the edges, no overshoot after a fling.
    Q_PROPERTY(int boundsBehavior READ boundsBehavior CONSTANT)
    Q_PROPERTY(int boundsMovement READ boundsMovement CONSTANT)
public:
    explicit AppScrollBehavior(QObject *parent = nullptr) : QObject(parent) {}
    static constexpr int kStopAtBounds = 0;
    int boundsBehavior() const { return kStopAtBounds; }
    int boundsMovement() const { return kStopAtBounds; }

    // Gives a Flickable (ListView, GridView, ScrollView's flickable) the clamping behaviour.
    Q_INVOKABLE static bool apply(QObject *flickable);
};

} // namespace tv

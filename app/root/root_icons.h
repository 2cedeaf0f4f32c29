#pragma once
// Glyphs of the icon font used by the root view, the tab shell and the landing screen (code points
// of the Material Icons font).
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tv {

class RootIcons : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int power MEMBER m_power CONSTANT)
    Q_PROPERTY(int shoppingBag MEMBER m_shoppingBag CONSTANT)
    Q_PROPERTY(int personOutline MEMBER m_personOutline CONSTANT)
    Q_PROPERTY(int route MEMBER m_route CONSTANT)
    Q_PROPERTY(int shield MEMBER m_shield CONSTANT)
    Q_PROPERTY(int offlineBolt MEMBER m_offlineBolt CONSTANT)

public:
    static constexpr int power = 0xe8ac; // power_settings_new
    static constexpr int shoppingBag = 0xf1cc;
    static constexpr int personOutline = 0xe7ff;
    static constexpr int route = 0xeacd;
    static constexpr int shield = 0xe9e0;
    static constexpr int offlineBolt = 0xe932;

    explicit RootIcons(QObject *parent = nullptr) : QObject(parent) {}

private:
    int m_power = power;
    int m_shoppingBag = shoppingBag;
    int m_personOutline = personOutline;
    int m_route = route;
    int m_shield = shield;
    int m_offlineBolt = offlineBolt;
};

} // namespace tv

#pragma once
// Glyphs of the icon font used by the root view, the tab shell, the landing screen and the
// session prompt (code points of the Material Icons font).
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
    Q_PROPERTY(int lockClock MEMBER m_lockClock CONSTANT)
    Q_PROPERTY(int login MEMBER m_login CONSTANT)
    Q_PROPERTY(int info MEMBER m_info CONSTANT)

public:
    static constexpr int power = 0xe8ac; // power_settings_new
    static constexpr int shoppingBag = 0xf1cc;
    static constexpr int personOutline = 0xe7ff;
    static constexpr int route = 0xeacd;
    static constexpr int shield = 0xe9e0;
    static constexpr int offlineBolt = 0xe932;
    static constexpr int lockClock = 0xef57;
    static constexpr int login = 0xea77;
    static constexpr int info = 0xe88e;

    explicit RootIcons(QObject *parent = nullptr) : QObject(parent) {}

private:
    int m_power = power;
    int m_shoppingBag = shoppingBag;
    int m_personOutline = personOutline;
    int m_route = route;
    int m_shield = shield;
    int m_offlineBolt = offlineBolt;
    int m_lockClock = lockClock;
    int m_login = login;
    int m_info = info;
};

} // namespace tv

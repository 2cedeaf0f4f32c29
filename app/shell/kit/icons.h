/*
 * Gives C++ and QML one shared set of icon numbers. Each icon has three parts that must stay in
 * step: a compile-time constant for C++, a property of the same name for QML, and the getter that
 * joins the two. QML takes a number from a property, turns it into text with glyph() and draws
 * that text in the font that family names. The object itself keeps no state.
 */
#pragma once
// Glyphs of the Material Icons font, by code point. QML shows them with AppTheme.iconFontFamily.
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tv {

// The QML engine makes the instance itself, through the constructor whose parent is optional. C++
// needs no instance for the constants or for glyph(), as both are static.
class Icons : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    // All the values lie in Unicode's private use area (0xE000 to 0xF8FF), where characters have
    // no standard meaning: drawn in an ordinary text font they give an empty box or an unrelated
    // sign.
    static constexpr int checkCircleOutline = 0xe92d;
    static constexpr int checkCircle = 0xe86c;
    static constexpr int errorCircle = 0xe000;
    static constexpr int warningTriangle = 0xe002;
    static constexpr int infoCircle = 0xe88e;
    static constexpr int expandMore = 0xe5cf;
    static constexpr int chevronRight = 0xe5cc;
    static constexpr int arrowBack = 0xe5c4;
    static constexpr int shield = 0xe32a;
    static constexpr int close = 0xe5cd;
    static constexpr int settings = 0xe8b8;
    static constexpr int person = 0xe7fd;
    static constexpr int wallet = 0xe850;
    static constexpr int language = 0xe894;
    static constexpr int devices = 0xe1b1;
    static constexpr int receipt = 0xe8b0;
    static constexpr int notifications = 0xe7f4;
    static constexpr int support = 0xe0c6;
    static constexpr int logout = 0xe9ba;
    static constexpr int refresh = 0xe5d5;
    static constexpr int star = 0xe838;
    static constexpr int bolt = 0xea0b;
    static constexpr int lockClock = 0xef57;
    static constexpr int login = 0xea77;

    // CONSTANT tells QML that the value stays the same for the life of the object, so a binding
    // needs no change signal. A static constexpr member is not visible to QML without such a
    // property.
    Q_PROPERTY(int checkCircleOutline READ checkCircleOutlineValue CONSTANT)
    Q_PROPERTY(int checkCircle READ checkCircleValue CONSTANT)
    Q_PROPERTY(int errorCircle READ errorCircleValue CONSTANT)
    Q_PROPERTY(int warningTriangle READ warningTriangleValue CONSTANT)
    Q_PROPERTY(int infoCircle READ infoCircleValue CONSTANT)
    Q_PROPERTY(int expandMore READ expandMoreValue CONSTANT)
    Q_PROPERTY(int chevronRight READ chevronRightValue CONSTANT)
    Q_PROPERTY(int arrowBack READ arrowBackValue CONSTANT)
    Q_PROPERTY(int shield READ shieldValue CONSTANT)
    Q_PROPERTY(int close READ closeValue CONSTANT)
    Q_PROPERTY(int settings READ settingsValue CONSTANT)
    Q_PROPERTY(int person READ personValue CONSTANT)
    Q_PROPERTY(int wallet READ walletValue CONSTANT)
    Q_PROPERTY(int language READ languageValue CONSTANT)
    Q_PROPERTY(int devices READ devicesValue CONSTANT)
    Q_PROPERTY(int receipt READ receiptValue CONSTANT)
    Q_PROPERTY(int notifications READ notificationsValue CONSTANT)
    Q_PROPERTY(int support READ supportValue CONSTANT)
    Q_PROPERTY(int logout READ logoutValue CONSTANT)
    Q_PROPERTY(int refresh READ refreshValue CONSTANT)
    Q_PROPERTY(int star READ starValue CONSTANT)
    Q_PROPERTY(int bolt READ boltValue CONSTANT)
    Q_PROPERTY(int lockClock READ lockClockValue CONSTANT)
    Q_PROPERTY(int login READ loginValue CONSTANT)
    Q_PROPERTY(QString family READ family CONSTANT)

    explicit Icons(QObject *parent = nullptr) : QObject(parent) {}

    // The text that draws one glyph.
    Q_INVOKABLE static QString glyph(int codePoint);
    // Also exposed as CONSTANT, so a binding does not follow a later change: the font's name has
    // to be settled before QML first reads it.
    QString family() const;

    // READ needs an accessor, and the plain name is already taken by the constant, hence the Value
    // suffix.
    int checkCircleOutlineValue() const { return checkCircleOutline; }
    int checkCircleValue() const { return checkCircle; }
    int errorCircleValue() const { return errorCircle; }
    int warningTriangleValue() const { return warningTriangle; }
    int infoCircleValue() const { return infoCircle; }
    int expandMoreValue() const { return expandMore; }
    int chevronRightValue() const { return chevronRight; }
    int arrowBackValue() const { return arrowBack; }
    int shieldValue() const { return shield; }
    int closeValue() const { return close; }
    int settingsValue() const { return settings; }
    int personValue() const { return person; }
    int walletValue() const { return wallet; }
    int languageValue() const { return language; }
    int devicesValue() const { return devices; }
    int receiptValue() const { return receipt; }
    int notificationsValue() const { return notifications; }
    int supportValue() const { return support; }
    int logoutValue() const { return logout; }
    int refreshValue() const { return refresh; }
    int starValue() const { return star; }
    int boltValue() const { return bolt; }
    int lockClockValue() const { return lockClock; }
    int loginValue() const { return login; }
};

} // namespace tv

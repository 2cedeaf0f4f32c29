#pragma once
// The six-box verification code entry (its logic; VerificationCodeInput.qml draws it) and the
// upper-case formatter of text fields.
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace tv {

class VerificationCodeInputState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int length READ length CONSTANT)
    Q_PROPERTY(QStringList boxes READ boxes NOTIFY boxesChanged)
    Q_PROPERTY(QString code READ code NOTIFY boxesChanged)
    Q_PROPERTY(int focusIndex READ focusIndex NOTIFY focusIndexChanged)
    Q_PROPERTY(bool isPasting READ isPasting NOTIFY boxesChanged)
public:
    static constexpr int kLength = 6;

    explicit VerificationCodeInputState(QObject *parent = nullptr);

    int length() const { return kLength; }
    QStringList boxes() const { return m_boxes; }
    // The boxes joined in order; shorter than 6 while boxes are empty.
    QString code() const { return m_boxes.join(QString()); }
    int focusIndex() const { return m_focus; }
    bool isPasting() const { return m_isPasting; }

    // The user edited box `index` so that it would read `proposed`. One typed character replaces
    // the box's digit; an edit that inserts several characters is a paste.
    Q_INVOKABLE void boxEdited(int index, const QString &proposed);
    // A real paste (clipboard) into box `index`: the digits spread from box 0.
    Q_INVOKABLE void paste(int index, const QString &text);
    // Enter in box `index`.
    Q_INVOKABLE void boxSubmitted(int index);
    // The focus goes to box `index` (the user clicked it, or a screen asks for it).
    Q_INVOKABLE void focusBox(int index);
    // Puts the focus on the first empty box (the last when all are filled), also when the state
    // already names that box: the field may have lost the keyboard meanwhile.
    Q_INVOKABLE void focusFirstEmpty();
    // Empties every box and puts the focus on the first.
    Q_INVOKABLE void clear();

signals:
    void boxesChanged();
    void focusIndexChanged();
    // The view should give the keyboard to the box at focusIndex.
    void focusRequested();
    void changed(const QString &code);
    void completed(const QString &code);

private:
    void boxChanged(int index, const QString &text);
    void spread(const QString &digits);
    void setFocus(int index);

    QStringList m_boxes;
    int m_focus = 0;
    bool m_isPasting = false;
};

// Keeps a text field's text in upper case as the user types, the cursor where it was.
class UpperCaseTextFormatter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *target READ target WRITE setTarget NOTIFY targetChanged)
public:
    struct Value {
        QString text;
        int selectionStart = 0;
        int selectionEnd = 0;
    };
    // The edit rule: the proposed text in upper case with the proposed selection (clamped).
    static Value format(const Value &proposed);

    explicit UpperCaseTextFormatter(QObject *parent = nullptr) : QObject(parent) {}
    QObject *target() const { return m_target; }
    void setTarget(QObject *target);

signals:
    void targetChanged();

private slots:
    void onEdited();

private:
    QPointer<QObject> m_target;
};

// Digits 0 to 9 of a text, in order.
QString digitsOf(const QString &text);

// A screen's hold on the code input its view binds (anything else holds none); true when the
// held one changed, so the screen announces it.
bool holdCodeInput(QPointer<VerificationCodeInputState> &held, QObject *input);

} // namespace tv

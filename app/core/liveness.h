#pragma once
// Whether a screen, sheet or dialog is still there for the user, or a holder still serves them.
// Work that resumes after a wait holds a QPointer to the object and acts only while it is live();
// each kind says what ends its life, the default being endLife().

namespace tv {

class Liveness {
public:
    virtual ~Liveness() = default;
    virtual bool live() const { return !m_ended; }

protected:
    // The object is going (its sheet began to close, its holder was disposed): late work leaves it.
    void endLife() { m_ended = true; }

private:
    bool m_ended = false;
};

} // namespace tv

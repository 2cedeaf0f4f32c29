#pragma once
// The class-width check's fixture: Wide has four public functions, Narrow three; what neither
// counts (signals, properties, constructors, deleted and private functions, data, nested types'
// members) stands around them.
#include <QObject>

namespace fixture {

class Wide : public QObject {
    Q_OBJECT
    Q_PROPERTY(int size READ size NOTIFY changed)

public:
    explicit Wide(QObject *parent = nullptr);
    ~Wide() override;
    int size() const { return m_size; }
    Q_INVOKABLE void grow();
    static Wide *make();
    bool operator==(const Wide &other) const;

signals:
    void changed();

private:
    void hidden();
    int m_size = 0;
};

struct Narrow {
    Narrow() = default;
    Narrow(const Narrow &) = delete;
    // "(" in a comment, a string ")" and a brace "{" do not count.
    const char *name() const { return "a ( b { c"; }
    template <typename T>
    T as() const
    {
        return T{};
    }
    std::function<void(int)> callback; // data, not a function
    int (*hook)(int) = nullptr;        // nor this
    int limit{60'000};
    enum class Kind { one, two };
    struct Inner {
        void innerOne();
        void innerTwo();
    };

public slots:
    void reload();

protected:
    void shielded();
};

} // namespace fixture

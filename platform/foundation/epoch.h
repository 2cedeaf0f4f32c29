#pragma once
// Guards for work that can outlive the world it started in. A Lifetime expires when its owner
// goes; an Epoch counts worlds (an account scope, a connect attempt), and a ticket taken in one
// world stays current until the next world begins or the epoch itself goes. Work that resumes
// after a wait checks its token or ticket before it acts.
#include <cstdint>
#include <memory>

namespace tv {

class Lifetime {
public:
    class Token {
    public:
        Token() = default; // never alive
        bool alive() const { return !m_life.expired(); }
        explicit operator bool() const { return alive(); }

    private:
        friend class Lifetime;
        explicit Token(std::weak_ptr<const char> life) : m_life(std::move(life)) {}
        std::weak_ptr<const char> m_life;
    };

    Lifetime() = default;
    // A copy is a new owner: its tokens are its own.
    Lifetime(const Lifetime &) : Lifetime() {}
    Lifetime &operator=(const Lifetime &) { return *this; }

    Token token() const { return Token(m_life); }
    // Ends every token handed out so far; later tokens are alive again.
    void renew() { m_life = std::make_shared<const char>(0); }

private:
    std::shared_ptr<const char> m_life = std::make_shared<const char>(0);
};

class Epoch {
public:
    class Ticket {
    public:
        Ticket() = default; // never current
        bool isCurrent() const
        {
            const auto counter = m_counter.lock();
            return counter && *counter == m_value;
        }
        explicit operator bool() const { return isCurrent(); }
        std::uint64_t value() const { return m_value; }
        // Two tickets of one epoch and one world.
        bool operator==(const Ticket &other) const
        {
            return m_value == other.m_value && !m_counter.owner_before(other.m_counter)
                && !other.m_counter.owner_before(m_counter);
        }

    private:
        friend class Epoch;
        Ticket(std::weak_ptr<const std::uint64_t> counter, std::uint64_t value) : m_counter(std::move(counter)), m_value(value) {}
        std::weak_ptr<const std::uint64_t> m_counter;
        std::uint64_t m_value = 0;
    };

    Epoch() = default;
    Epoch(const Epoch &) = delete;
    Epoch &operator=(const Epoch &) = delete;

    // A ticket of the world as it is now.
    Ticket ticket() const { return Ticket(m_counter, *m_counter); }
    // Ends the current world: every ticket handed out so far stops being current.
    Ticket advance()
    {
        ++*m_counter;
        return ticket();
    }
    std::uint64_t current() const { return *m_counter; }

private:
    std::shared_ptr<std::uint64_t> m_counter = std::make_shared<std::uint64_t>(1);
};

} // namespace tv

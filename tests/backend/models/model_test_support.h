#pragma once
// Shared kit of the model tests: a fixed clock and time zone, JSON literals and outcome texts.
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/errors.h"
#include "core/instant.h"
#include "core/json.h"

namespace tv::testing {

// 2026-01-01T00:00:00Z: what "now" means in every model test.
inline constexpr std::int64_t kNowMs = 1767225600000;

inline Json J(const char *text) { return parseJson(text); }

inline std::vector<std::string> keysOf(const Json &object)
{
    std::vector<std::string> keys;
    for (const auto &item : object.items())
        keys.push_back(item.key());
    return keys;
}

// An instant as its UTC text, marked when it is a local value.
inline std::string show(const Instant &t) { return t.toUtc().toIso8601() + (t.isUtc() ? "" : " local"); }
inline std::string show(const std::optional<Instant> &t) { return t ? show(*t) : "none"; }
inline std::string show(const QString &s) { return "'" + s.toStdString() + "'"; }
inline std::string show(const std::optional<QString> &s) { return s ? show(*s) : "none"; }
inline std::string show(std::int64_t v) { return std::to_string(v); }
inline std::string show(const std::optional<std::int64_t> &v) { return v ? show(*v) : "none"; }
inline std::string show(bool v) { return v ? "true" : "false"; }
inline std::string show(const std::optional<bool> &v) { return v ? show(*v) : "none"; }
inline std::string show(double v) { return Json(v).dump(); }
inline std::string show(const QStringList &list) { return "[" + list.join(QLatin1Char(',')).toStdString() + "]"; }

// The result of `read` as text, or the kind of error it threw.
template <typename F>
std::string outcome(F &&read)
{
    try {
        return show(read());
    } catch (const FormatException &) {
        return "FormatException";
    } catch (const TypeError &) {
        return "TypeError";
    } catch (const Exception &e) {
        return e.what();
    }
}

// Fixed wall time and a zone east of UTC with no daylight saving, so local readings are known.
class ModelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("TZ", "Asia/Kolkata", 1);
        tzset();
    }
    void SetUp() override { Clock::setInstance(&m_clock); }
    void TearDown() override { Clock::setInstance(nullptr); }

    static std::string nowUtc() { return show(Instant::fromMillisSinceEpoch(kNowMs, true)); }
    static std::string nowLocal() { return show(Instant::fromMillisSinceEpoch(kNowMs, false)); }

    VirtualClock m_clock{Instant::fromMillisSinceEpoch(kNowMs, true)};
};

} // namespace tv::testing

/*
 * Prepares the environment of a provider process and relays what it prints to the service's log.
 * OutputRelay gathers each channel's bytes into lines, cuts long ones, cleans them and asks a
 * RelayAllowance before logging. The allowance is shared by pointer, so relays given the same one
 * draw on the same budget. Once it runs out, lines are dropped after a single notice until enough
 * has come back.
 */
#include "provider_process.h"

#include <algorithm>
#include <cstring>

#include <QProcess>

#include "daemon_internal.h"
#include "netext/provider_launcher.h"
#include "netext/provider_protocol.h"

namespace tv::netextd {

QProcessEnvironment providerEnvironment(const QProcessEnvironment &service)
{
    QProcessEnvironment env;
    for (const QString &name : service.keys())
        if (netext::providerKeepsVariable(name.toStdString()) || name == u"TARNVALE_SYSTEM_CONTAINERS")
            env.insert(name, service.value(name));
    // Set after the copy, so that it replaces a value of the same name from the service's own
    // environment.
    env.insert(QString::fromLatin1(netext::kProviderDescriptorEnv), QStringLiteral("3"));
    return env;
}

// Refills continuously, a whole allowance in an hour, and never above one. The other methods call
// it first, since m_left is only as recent as the last call.
void RelayAllowance::refill()
{
    const auto now = std::chrono::steady_clock::now();
    const double hours = std::chrono::duration<double, std::ratio<3600>>(now - m_at).count();
    m_at = now;
    m_left = std::min(double(kMaxRelayedBytesPerUser), m_left + hours * double(kMaxRelayedBytesPerUser));
}

// `kept` has to fit as well but is not taken: with 100 left, 80 bytes and 30 kept are refused,
// though 80 alone would fit. One refusal marks the allowance spent, and even short lines are then
// refused until half of it is back, so the log does not flicker between lines and drops.
bool RelayAllowance::take(std::size_t bytes, std::size_t kept)
{
    refill();
    if (m_spent && m_left < double(kMaxRelayedBytesPerUser) / 2)
        return false;
    m_spent = m_left < double(bytes + kept);
    if (m_spent)
        return false;
    m_left -= double(bytes);
    return true;
}

// Passes over the spent mark, so that the notice can use the room that take() kept free.
bool RelayAllowance::takeKept(std::size_t bytes)
{
    refill();
    if (m_left < double(bytes))
        return false;
    m_left -= double(bytes);
    return true;
}

bool RelayAllowance::full()
{
    refill();
    return m_left >= double(kMaxRelayedBytesPerUser);
}

std::string cleanLogText(const std::string &raw)
{
    std::string out;
    out.reserve(raw.size());
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(raw[i]); };
    for (std::size_t i = 0; i < raw.size();) {
        const unsigned char lead = byte(i);
        std::size_t length = lead < 0x80   ? 1
            : lead >= 0xc2 && lead <= 0xdf ? 2
            : lead >= 0xe0 && lead <= 0xef ? 3
            : lead >= 0xf0 && lead <= 0xf4 ? 4
                                           : 0;
        char32_t cp = length == 1 ? lead : length == 2 ? lead & 0x1f : length == 3 ? lead & 0x0f : lead & 0x07;
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k >= raw.size() || (byte(i + k) & 0xc0) != 0x80) {
                length = 0;
                break;
            }
            cp = cp << 6 | (byte(i + k) & 0x3f);
        }
        // Overlong forms, surrogates and what lies beyond Unicode are not UTF-8.
        const bool valid = length == 1 || (length == 2) || (length == 3 && cp >= 0x800 && (cp < 0xd800 || cp > 0xdfff))
            || (length == 4 && cp >= 0x10000 && cp <= 0x10ffff);
        if (!valid) {
            out.push_back('?');
            ++i;
            continue;
        }
        const bool control = cp < 0x20 || (cp >= 0x7f && cp <= 0x9f);
        // These characters change the direction of text and would show the rest of the line in
        // another order.
        const bool bidi = (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
        if (control || bidi)
            out.push_back('?');
        else
            out.append(raw, i, length);
        i += length;
    }
    return out;
}

OutputRelay::OutputRelay(QProcess *process, std::string prefix, std::shared_ptr<RelayAllowance> allowance)
    : QObject(process),
      m_process(process),
      m_prefix(std::move(prefix)),
      m_dropped(m_prefix + "more output dropped"),
      m_prefixBytes(logBytes(m_prefix)),
      m_droppedBytes(logBytes(m_dropped)),
      m_allowance(std::move(allowance))
{
    connect(process, &QProcess::readyReadStandardOutput, this, [this] { take(0); });
    connect(process, &QProcess::readyReadStandardError, this, [this] { take(1); });
}

namespace {

// Where a line that reached the length limit is cut: before a character that is not whole yet.
std::size_t cutPoint(const std::string &line)
{
    // Steps back over at most four continuation bytes to the lead byte and checks whether its
    // character fits. A line ending in E2 82 needs one byte more, so the cut falls before E2 and
    // both bytes start the next piece.
    std::size_t start = line.size();
    while (start > 0 && line.size() - start < 4 && (static_cast<unsigned char>(line[start - 1]) & 0xc0) == 0x80)
        --start;
    if (start == 0)
        return line.size();
    const auto lead = static_cast<unsigned char>(line[start - 1]);
    const std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
    return start - 1 + length > line.size() ? start - 1 : line.size();
}

} // namespace

void OutputRelay::take(int channel)
{
    m_process->setReadChannel(channel == 0 ? QProcess::StandardOutput : QProcess::StandardError);
    const QByteArray bytes = m_process->readAll();
    std::string &partial = m_partial[channel];
    const char *at = bytes.constData();
    const char *const end = at + bytes.size();
    while (at < end) {
        // An empty line says nothing and is not relayed: a run of them costs a scan, not a line each.
        if (partial.empty())
            while (at < end && *at == '\n')
                ++at;
        if (at == end)
            break;
        const char *line = static_cast<const char *>(std::memchr(at, '\n', std::size_t(end - at)));
        const char *stop = line ? line : end;
        // Between passes a partial line stays shorter than the limit, so this does not wrap below
        // zero. A line that just reaches the limit is cut too, even if its newline comes next.
        const std::size_t room = kMaxRelayedLineBytes - partial.size();
        if (std::size_t(stop - at) >= room) {
            partial.append(at, room);
            at += room;
            const std::size_t cut = cutPoint(partial);
            std::string rest = partial.substr(cut);
            partial.resize(cut);
            emitLine(std::exchange(partial, std::move(rest)) + " [cut]");
            continue;
        }
        partial.append(at, stop);
        at = stop;
        if (line) {
            ++at;
            if (!partial.empty())
                emitLine(std::exchange(partial, {}));
        }
    }
}

void OutputRelay::flush()
{
    // Reads what is still buffered, then logs a last line that had no newline.
    for (int channel : {0, 1}) {
        take(channel);
        if (!m_partial[channel].empty())
            emitLine(std::exchange(m_partial[channel], {}));
    }
}

void OutputRelay::emitLine(const std::string &line)
{
    const std::string cleaned = cleanLogText(line);
    // What the log is given, its own header and line end too, counted before anything is
    // formatted (the header's length is the same for every line). Every line leaves room for
    // the notice of a drop, so that the notice stays within the allowance.
    if (m_allowance->take(m_prefixBytes + cleaned.size(), m_droppedBytes)) {
        // A line that got through arms the notice again for the next time lines are dropped.
        m_dropping = false;
        log(m_prefix + cleaned);
        return;
    }
    // Said once each time the allowance runs out, which takes it half a refill to come back.
    if (!std::exchange(m_dropping, true) && m_allowance->takeKept(m_droppedBytes))
        log(m_dropped);
}

} // namespace tv::netextd
